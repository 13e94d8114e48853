// Files and folders: picks that Merbit test-reads first, look files saved
// through the desktop's save panel and opened again through a file input,
// and the table of places Merbit can read.
(function () {
  "use strict";
  const { $, t } = Demo;

  function item(text, cls) {
    const li = document.createElement("li");
    li.textContent = text;
    if (cls) li.className = cls;
    return li;
  }

  function place(key) {
    const word = t("row_" + key);
    return word === "row_" + key ? key : word;
  }

  $("pick-folder").addEventListener("click", async () => {
    const message = { type: "pickFolder" };
    if ($("pick-downloads").checked) message.start = "downloads";
    const reply = (await Demo.bridge(message)) || { path: null };
    const list = $("picked");
    list.replaceChildren();
    if (reply.path) list.append(item(`${reply.path} · ${t("pickedFolder")} · ${t("readable")}`, "good"));
    else if (reply.refused) list.append(item(t("refusedPlace", place(reply.refused)), "bad"));
    else list.append(item(t("nothingPicked")));
    Demo.report("files", "pick-folder", reply);
  });

  $("pick-paths").addEventListener("click", async () => {
    const reply = (await Demo.bridge({ type: "pickPaths" })) || { picks: [], refused: [] };
    const list = $("picked");
    list.replaceChildren();
    for (const pick of reply.picks || []) {
      list.append(item(`${pick.path} · ${pick.folder ? t("pickedFolder") : t("pickedFile")} · ${t("readable")}`, "good"));
    }
    for (const refused of reply.refused || []) list.append(item(t("refusedPlace", place(refused)), "bad"));
    if (!list.children.length) list.append(item(t("nothingPicked")));
    Demo.report("files", "pick-paths", reply);
  });

  // The look: this page's own colours, as a small JSON document.
  function look() {
    const style = getComputedStyle(document.documentElement);
    const colours = {};
    for (const name of ["--paper", "--ink", "--soft", "--card", "--accent"]) colours[name] = style.getPropertyValue(name).trim();
    return { kind: "merbit-look", version: 1, office: Demo.state ? Demo.state.company : null, colours };
  }

  $("save-look").addEventListener("click", async () => {
    const reply = await Demo.bridge({ type: "saveLook", name: "office-look.merbit-look.json", text: JSON.stringify(look(), null, 2) + "\n" });
    const saved = reply && reply.saved ? reply.file : null;
    Demo.show($("look-state"), saved ? t("lookSaved", saved) : t("lookNotSaved"), !!saved);
    Demo.report("files", "save-look", reply);
  });

  $("open-look").addEventListener("change", async (event) => {
    const file = event.target.files && event.target.files[0];
    if (!file) return;
    let value = null;
    try {
      if (file.size <= 4 * 1024 * 1024) value = JSON.parse(await file.text());
    } catch {
      value = null;
    }
    const ok = value && value.kind === "merbit-look" && value.colours && typeof value.colours === "object";
    if (ok) {
      for (const [name, colour] of Object.entries(value.colours)) {
        if (/^--[a-z]+$/.test(name) && /^#[0-9a-fA-F]{3,8}$/.test(String(colour))) document.documentElement.style.setProperty(name, colour);
      }
      $("look-text").textContent = JSON.stringify(value, null, 2);
    }
    $("look-text").hidden = !ok;
    Demo.show($("look-state"), ok ? t("lookOpened", file.name) : t("lookBad", file.name), !!ok);
    Demo.report("files", "open-look", { name: file.name, ok: !!ok });
    event.target.value = "";
  });

  // The access table: rows this computer has, each checked by Merbit; the
  // answers it keeps say which came from an earlier build.
  async function askRow(row) {
    const reply = await Demo.bridge({ type: "macAccess", row });
    return reply && reply.result ? reply.result : null;
  }

  async function drawTable(fresh) {
    const rows = (await Demo.bridge({ type: "macAccessRows" })) || { rows: [] };
    const kept = (await Demo.bridge({ type: "macAccessKept" })) || { words: {}, before: {}, afterUpdate: false };
    const words = Object.assign({}, kept.words || {}, fresh || {});
    $("access-update").hidden = !kept.afterUpdate;
    const body = $("access-table").tBodies[0];
    body.replaceChildren();
    for (const row of rows.rows || []) {
      const tr = document.createElement("tr");
      const name = document.createElement("th");
      name.textContent = t("row_" + row);
      const answer = document.createElement("td");
      const word = words[row];
      const before = !word && kept.before ? kept.before[row] : undefined;
      answer.textContent = word ? t("word_" + word) : before ? `${t("word_" + before)} ${t("accessBefore")}` : t("accessNotAsked");
      answer.className = word === "allowed" ? "good" : word ? "bad" : "quiet";
      const again = document.createElement("td");
      const button = document.createElement("button");
      button.id = "access-again-" + row;
      button.textContent = t("accessAskAgain");
      button.addEventListener("click", async () => {
        const result = await askRow(row);
        Demo.report("files", "access-ask-again", { row, result });
        await drawTable({ [row]: result });
      });
      again.append(button);
      tr.append(name, answer, again);
      body.append(tr);
    }
    return { rows: rows.rows || [], adHoc: rows.adHoc, words, before: kept.before || {}, afterUpdate: !!kept.afterUpdate };
  }

  $("access-check").addEventListener("click", async () => {
    const { rows } = await drawTable();
    const fresh = {};
    for (const row of rows) fresh[row] = await askRow(row);
    const table = await drawTable(fresh);
    Demo.report("files", "access-check", table);
  });

  $("access-noted").addEventListener("click", async () => {
    await Demo.bridge({ type: "macAccessNoted" });
    $("access-update").hidden = true;
    Demo.report("files", "access-noted", { ok: true });
  });

  Demo.panel("files", { shown: () => (Demo.inShell ? drawTable().catch(() => {}) : null) });
})();
