// Records: the notes the office keeps in SQLite, a backup made page by page
// with its progress, and the backups, each opened by itself.
(function () {
  "use strict";
  const { $, t } = Demo;

  async function showNotes() {
    const { notes } = await Demo.api("GET", "/api/notes");
    const list = $("notes");
    list.replaceChildren();
    for (const note of notes.slice().reverse()) {
      const item = document.createElement("li");
      const text = document.createElement("span");
      text.textContent = note.text;
      const at = document.createElement("small");
      at.textContent = Demo.when(note.at);
      const remove = document.createElement("button");
      remove.textContent = "×";
      remove.title = t("remove");
      remove.onclick = async () => {
        await Demo.api("DELETE", "/api/notes?id=" + note.id);
        showNotes();
      };
      item.append(text, at, remove);
      list.append(item);
    }
  }

  async function showBackups() {
    const { backups } = await Demo.api("GET", "/api/records/backups");
    const list = $("backups");
    list.replaceChildren();
    for (const b of backups) {
      const li = document.createElement("li");
      const kib = Math.ceil(b.bytes / 1024);
      li.textContent = b.notes === null ? t("backupUnreadable", b.name, kib) : t("backupRow", b.name, kib, b.notes);
      list.append(li);
    }
    return backups;
  }

  $("note-form").addEventListener("submit", async (event) => {
    event.preventDefault();
    const input = $("note-text");
    const reply = await Demo.api("POST", "/api/notes", { text: input.value });
    input.value = "";
    await showNotes();
    Demo.report("records", "note-add", { id: reply.note.id });
  });

  $("backup").addEventListener("click", async () => {
    const bar = $("backup-progress");
    const state = $("backup-state");
    bar.hidden = false;
    bar.value = 0;
    const seen = [];
    let last = null;
    try {
      await Demo.stream("/api/records/backup", (line) => {
        if (line.progress) {
          const p = line.progress;
          seen.push(p);
          bar.value = p.totalPages ? (p.totalPages - p.remainingPages) / p.totalPages : 1;
          state.textContent = t("backupProgress", p.totalPages - p.remainingPages, p.totalPages);
        }
        if ("done" in line) last = line;
      });
      if (!last || !last.done) throw new Error(last ? last.error : "no answer");
      Demo.show(state, t("backupDone", last.backup.name, last.backup.notes), true);
    } catch (error) {
      Demo.show(state, t("backupFailed", error.message), false);
    }
    const backups = await showBackups();
    Demo.report("records", "backup", { progress: seen, result: last, listed: backups.length });
  });

  Demo.panel("records", {
    start: () => Promise.all([showNotes(), showBackups()]),
  });
})();
