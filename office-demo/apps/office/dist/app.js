// The office page: the pass comes in the link's fragment and goes with every
// call; the fragment is then dropped from the address so it is not shown.
(function () {
  "use strict";
  const params = new URLSearchParams(location.hash.slice(1));
  const pass = params.get("page") || sessionStorage.getItem("officePass") || "";
  if (params.has("page")) {
    sessionStorage.setItem("officePass", pass);
    history.replaceState(null, "", location.pathname + location.search);
  }
  const $ = (id) => document.getElementById(id);
  let language = "en";

  async function api(method, path, body) {
    const headers = { "x-office-page": pass };
    if (body !== undefined) headers["content-type"] = "application/json";
    const res = await fetch(path, { method, headers, body: body === undefined ? undefined : JSON.stringify(body) });
    const data = await res.json().catch(() => ({}));
    if (!res.ok) throw new Error(data.error || "HTTP " + res.status);
    return data;
  }

  // Merbit's bridge, when the page runs inside its window.
  function bridge(message) {
    const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.merbit;
    return handler ? handler.postMessage(message) : Promise.resolve(null);
  }

  function words() {
    document.documentElement.lang = language;
    for (const el of document.querySelectorAll("[data-en]")) el.textContent = el.dataset[language];
    for (const el of document.querySelectorAll("[data-en-placeholder]")) {
      el.placeholder = el.dataset[language + "Placeholder"];
    }
  }

  function when(iso) {
    return new Date(iso).toLocaleString(language === "tr" ? "tr-TR" : "en-GB", { dateStyle: "medium", timeStyle: "short" });
  }

  async function showNotes() {
    const { notes } = await api("GET", "/api/notes");
    const list = $("notes");
    list.replaceChildren();
    for (const note of notes.slice().reverse()) {
      const item = document.createElement("li");
      const text = document.createElement("span");
      text.textContent = note.text;
      const at = document.createElement("small");
      at.textContent = when(note.at);
      const remove = document.createElement("button");
      remove.textContent = "×";
      remove.title = language === "tr" ? "Sil" : "Remove";
      remove.onclick = async () => { await api("DELETE", "/api/notes?id=" + note.id); showNotes(); };
      item.append(text, at, remove);
      list.append(item);
    }
  }

  async function showOffice(state) {
    $("setup").hidden = true;
    $("office").hidden = false;
    $("title").textContent = state.company;
    $("subtitle").textContent = (language === "tr" ? "Ofis açık · Merbit " : "Office open · Merbit ") + state.version;
    const settings = await api("GET", "/api/merbit/settings");
    $("keep-running").checked = settings.keepRunning.on;
    const inWindow = !!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.merbit);
    $("bridge-state").textContent = inWindow
      ? (language === "tr" ? "Merbit penceresinde açık." : "Open in the Merbit window.")
      : (language === "tr" ? "Tarayıcıda açık; Mac köprüsü yok." : "Open in a browser; no desktop bridge here.");
    await showNotes();
  }

  async function start() {
    const state = await api("GET", "/api/setup");
    language = state.language || ((navigator.language || "en").toLowerCase().startsWith("tr") ? "tr" : "en");
    words();
    if (state.mode === "live") return showOffice(state);
    $("setup").hidden = false;
    $("subtitle").textContent = language === "tr" ? "Hoş geldin." : "Welcome.";
  }

  $("setup-form").addEventListener("submit", async (event) => {
    event.preventDefault();
    const form = new FormData(event.target);
    $("setup-error").textContent = "";
    try {
      const state = await api("POST", "/api/setup", { company: form.get("company"), language: form.get("language") });
      language = state.language;
      words();
      await showOffice(state);
    } catch (error) {
      $("setup-error").textContent = error.message;
    }
  });

  $("note-form").addEventListener("submit", async (event) => {
    event.preventDefault();
    const input = event.target.elements.text;
    await api("POST", "/api/notes", { text: input.value });
    input.value = "";
    showNotes();
  });

  $("keep-running").addEventListener("change", async (event) => {
    const on = event.target.checked;
    const reply = await bridge({ type: "keepRunning", on });
    await api("POST", "/api/merbit/keep-running", { on, where: "page", loginItem: reply ? reply.loginItem : null });
  });

  start().catch((error) => { $("subtitle").textContent = error.message; });
})();
