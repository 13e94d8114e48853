/*
 * Opens GTK file choosers for open and save, sets them up from the panel specs, and reports the
 * result through a one-shot callback. Native choosers go through runPanel, which keeps the
 * callback in the signal's user data and drops the panel after the answer. The mixed
 * files-and-folders pick uses a GtkFileChooserDialog wired the same way, but destroyed as a
 * widget. All paths come from chosenPaths, and cancel or an empty pick is reported as nullopt.
 */
#include "app/platform/linux/file_panels.hpp"

#include <memory>

#include "common/glib_ptr.hpp"

namespace merbit {
namespace {

using Chosen = std::function<void(GtkFileChooserNative*, bool accepted)>;

// Runs the panel without blocking the loop; the answer comes once.
void runPanel(GtkFileChooserNative* panel, Chosen chosen) {
  g_signal_connect_data(
      panel, "response", G_CALLBACK(+[](GtkNativeDialog* self, int response, gpointer data) {
        auto& answer = *static_cast<Chosen*>(data);
        // The answer is single: the first response empties the stored function, so any later
        // response returns here at once.
        if (!answer) return;
        auto once = std::move(answer);
        answer = nullptr;
        once(GTK_FILE_CHOOSER_NATIVE(self), response == GTK_RESPONSE_ACCEPT);
        // This drops the reference from gtk_file_chooser_native_new after the callback has read
        // the selection; once is a local, so freeing the closure's data cannot pull it from under
        // the call.
        g_object_unref(self);
      }),
      release(std::make_unique<Chosen>(std::move(chosen))),
      [](gpointer data, GClosure*) { reclaim<Chosen>(data); }, GConnectFlags(0));
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(panel), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(panel));
}

std::vector<std::string> chosenPaths(GtkFileChooser* chooser) {
  std::vector<std::string> paths;
  // The list and each GFile in it belong to the caller: adopt drops each file's reference, and
  // g_slist_free frees the list nodes.
  GSList* files = gtk_file_chooser_get_files(chooser);
  for (GSList* it = files; it; it = it->next) {
    auto file = adopt(G_FILE(it->data));
    // Only files of the file system count: a remote location has no path.
    if (GCharPtr path{g_file_get_path(file.get())}) paths.emplace_back(path.get());
  }
  g_slist_free(files);
  return paths;
}

using Paths = std::function<void(std::optional<std::vector<std::string>>)>;

// Files and folders in one panel (see the header).
void openFilesAndFolders(GtkWindow* parent, const OpenPanelSpec& spec, Paths done) {
  // An empty prompt falls back to "Open" as the accept label.
  const char* accept = spec.prompt.empty() ? "Open" : spec.prompt.c_str();
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      "Choose", parent, GTK_FILE_CHOOSER_ACTION_OPEN, "Cancel", GTK_RESPONSE_CANCEL,
      "Choose Folder", FilePanels::kChooseFolder, accept, GTK_RESPONSE_ACCEPT, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, spec.multiple);
  gtk_file_chooser_set_create_folders(chooser, FALSE);
  // Local only, matching chosenPaths, which skips anything without a file-system path.
  gtk_file_chooser_set_local_only(chooser, TRUE);
  if (spec.startFolder) gtk_file_chooser_set_current_folder(chooser, spec.startFolder->c_str());
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](GtkDialog* self, int response, gpointer data) {
        auto& answer = *static_cast<Paths*>(data);
        if (!answer) return;
        auto once = std::move(answer);
        answer = nullptr;
        auto* picked = GTK_FILE_CHOOSER(self);
        std::optional<std::vector<std::string>> paths;
        // Cancel and GTK's own responses, such as closing the dialog, leave paths empty (nullopt).
        if (response == GTK_RESPONSE_ACCEPT || response == FilePanels::kChooseFolder) {
          paths = chosenPaths(picked);
          // Example: with nothing selected, "Choose Folder" while browsing /home/a/docs gives
          // ["/home/a/docs"], but Open with nothing selected gives nullopt.
          if (paths->empty() && response == FilePanels::kChooseFolder) {
            if (GCharPtr shown{gtk_file_chooser_get_current_folder(picked)}) {
              paths->emplace_back(shown.get());
            }
          }
          if (paths->empty()) paths.reset();
        }
        // The selection is already copied into paths, so the dialog can go before the caller runs.
        gtk_widget_destroy(GTK_WIDGET(self));
        once(std::move(paths));
      }),
      release(std::make_unique<Paths>(std::move(done))),
      [](gpointer data, GClosure*) { reclaim<Paths>(data); }, GConnectFlags(0));
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_widget_show(dialog);
}

}  // namespace

void FilePanels::open(const OpenPanelSpec& spec,
                      std::function<void(std::optional<std::vector<std::string>>)> done) {
  // Only a pick that allows both files and folders takes the custom dialog.
  if (spec.files && spec.folders) return openFilesAndFolders(parent_, spec, std::move(done));
  // Folders alone use select-folder mode; files alone, or neither flag, use open mode.
  const bool folders = spec.folders && !spec.files;
  const char* accept = spec.prompt.empty() ? "Open" : spec.prompt.c_str();
  GtkFileChooserNative* panel = gtk_file_chooser_native_new(
      folders ? "Choose a Folder" : "Choose", parent_,
      folders ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, accept,
      "Cancel");
  auto* chooser = GTK_FILE_CHOOSER(panel);
  gtk_file_chooser_set_select_multiple(chooser, spec.multiple);
  gtk_file_chooser_set_create_folders(chooser, FALSE);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  if (spec.startFolder) gtk_file_chooser_set_current_folder(chooser, spec.startFolder->c_str());
  runPanel(panel, [done = std::move(done)](GtkFileChooserNative* self, bool accepted) {
    if (!accepted) return done(std::nullopt);
    auto paths = chosenPaths(GTK_FILE_CHOOSER(self));
    // An accepted pick with no local paths counts as no choice.
    if (paths.empty()) return done(std::nullopt);
    done(std::move(paths));
  });
}

void FilePanels::save(const SavePanelSpec& spec,
                      std::function<void(std::optional<std::string>)> done) {
  GtkFileChooserNative* panel =
      gtk_file_chooser_native_new("Save", parent_, GTK_FILE_CHOOSER_ACTION_SAVE, "Save", "Cancel");
  auto* chooser = GTK_FILE_CHOOSER(panel);
  gtk_file_chooser_set_create_folders(chooser, TRUE);
  // The chooser itself asks before replacing an existing file, so done receives only a confirmed
  // path.
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  if (spec.startFolder) gtk_file_chooser_set_current_folder(chooser, spec.startFolder->c_str());
  gtk_file_chooser_set_current_name(chooser, spec.suggestedName.c_str());
  runPanel(panel, [done = std::move(done)](GtkFileChooserNative* self, bool accepted) {
    if (!accepted) return done(std::nullopt);
    GCharPtr path(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(self)));
    // A null filename, as for a location with no local path, is reported as no choice.
    if (!path) return done(std::nullopt);
    done(std::string(path.get()));
  });
}

}  // namespace merbit
