// Connectors: a key stored with merbit-key, asked for with "has", used in a
// round trip through the connector and deleted. The key stays in its field
// of this page; nothing that comes back from the office may hold it.
(function () {
  "use strict";
  const { $, t } = Demo;
  const ids = ["demo-local", "demo-web"];

  function newKey() {
    const bytes = crypto.getRandomValues(new Uint8Array(18));
    return "demo-" + Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
  }

  function el(tag, props, ...children) {
    const node = document.createElement(tag);
    Object.assign(node, props || {});
    node.append(...children);
    return node;
  }

  // The check the page can make: the key it holds against everything the
  // office sent back.
  function keyCameBack(id, reply) {
    const key = $(`key-${id}`).value;
    return key.length > 0 && JSON.stringify(reply).includes(key);
  }

  function tripText(id, reply) {
    const lines = [];
    for (const answer of reply.received || []) {
      const text = answer && answer.result && answer.result.content && answer.result.content[0] ? answer.result.content[0].text : null;
      if (!text) continue;
      let said;
      try {
        said = JSON.parse(text);
      } catch {
        continue;
      }
      if ("keyMatches" in said) lines.push(t("connKeyMatched", said.keyMatches ? t("yes") : t("no")));
      if (said.sandbox) {
        const s = said.sandbox;
        lines.push(t("connSandbox", s.homeFolders ? t("seen") : t("unseen"), s.passwordFile ? t("seen") : t("unseen"), s.network.length ? s.network.join(", ") : t("none")));
      }
    }
    if (reply.error) lines.push(reply.error);
    lines.push(keyCameBack(id, reply) ? t("connKeyPresent") : t("connKeyAbsent"));
    return lines.join("\n");
  }

  async function act(id, action, body) {
    const state = $(`state-${id}`);
    try {
      const reply = await Demo.api("POST", `/api/connectors/${action}`, Object.assign({ id }, body));
      let text;
      if (action === "store") text = t("connStored", reply.stored) + " · " + t("connHasAnswer", reply.has);
      else if (action === "has") text = t("connHasAnswer", reply.has);
      else if (action === "delete") text = t("connDeleted", reply.has);
      else text = tripText(id, reply);
      Demo.show(state, text, action !== "run" || (!reply.error && reply.status === 0));
      if (action === "run") {
        $(`trip-${id}`).textContent =
          `${t("connSent")}:\n${reply.sent.map((m) => JSON.stringify(m)).join("\n")}\n\n${t("connReceived")}:\n${reply.received.map((m) => JSON.stringify(m)).join("\n")}`;
        $(`trip-${id}`).hidden = false;
      }
      const outcome = Object.assign({}, reply, { keyCameBack: keyCameBack(id, reply) });
      Demo.report("connectors", `${action}:${id}`, outcome);
    } catch (error) {
      Demo.show(state, error.message, false);
      Demo.report("connectors", `${action}:${id}`, { error: error.message, keyCameBack: keyCameBack(id, { error: error.message }) });
    }
  }

  function draw() {
    const list = $("connector-list");
    list.replaceChildren();
    for (const id of ids) {
      const key = el("input", { id: `key-${id}`, type: "password", value: newKey(), autocomplete: "off", maxLength: 512 });
      const button = (name, word, action, body) => {
        const b = el("button", { id: `${name}-${id}` }, t(word));
        b.addEventListener("click", () => act(id, action, body ? body() : undefined));
        return b;
      };
      const fresh = el("button", { id: `new-key-${id}` }, t("connNewKey"));
      fresh.addEventListener("click", () => (key.value = newKey()));
      list.append(
        el("h3", {}, t("conn_" + id.replace("-", "_"))),
        el("label", {}, el("span", {}, t("connKey")), el("div", { className: "row" }, key, fresh)),
        el("p", { className: "will" }, t("connStoreWill")),
        el("div", { className: "row" }, button("store", "connStore", "store", () => ({ key: key.value })), button("has", "connHas", "has")),
        el("p", { className: "will" }, t("connRunWill")),
        el("div", { className: "row" }, button("run", "connRun", "run"), button("delete", "connDelete", "delete")),
        el("p", { id: `state-${id}`, className: "result" }),
        el("pre", { id: `trip-${id}`, className: "code", hidden: true }),
      );
    }
  }

  async function tool() {
    const info = await Demo.api("GET", "/api/connectors");
    $("key-tool").textContent = info.tool.path
      ? t("keyTool", info.tool.path, info.tool.how, info.keyring ? t("keyringThere") : t("keyringMissing"))
      : t("keyToolMissing", info.tool.how);
    for (const c of info.connectors) if (c.stored) Demo.show($(`state-${c.id}`), t("connHasAnswer", c.stored), true);
  }

  Demo.panel("connectors", {
    start: draw,
    shown: () => tool().catch((error) => Demo.show($("key-tool"), error.message, false)),
  });
})();
