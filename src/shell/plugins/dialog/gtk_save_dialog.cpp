#include "shell/plugins/dialog/gtk_save_dialog.h"

#include <gtk/gtk.h>

#include <future>

#include "shell/window.h"

namespace trelvik::shell::plugins {
namespace {

using Answer = std::optional<lib::SaveDestination>;

// Lives from show to response (or to the end of its parent window); owns the dialog and the
// promise of its answer. Whatever ends it, the waiting worker gets an answer.
struct PendingDialog {
  GtkFileChooserNative* dialog = nullptr;
  std::promise<Answer> answer;
  bool answered = false;
  GtkWidget* parent = nullptr;
  gulong parent_destroyed = 0;

  void finish(Answer value) {
    if (answered) return;
    answered = true;
    answer.set_value(std::move(value));
  }

  ~PendingDialog() {
    if (parent && parent_destroyed) g_signal_handler_disconnect(parent, parent_destroyed);
    finish(std::nullopt);
    if (dialog) {
      g_signal_handlers_disconnect_by_data(dialog, this);
      gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(dialog));
      g_object_unref(dialog);
    }
  }
};

std::string glob_for(const std::string& extension) {
  // Both letter cases of the extension: "mp3" also admits "MP3" and "Mp3".
  std::string glob = "*.";
  for (char c : extension) {
    if (std::isalpha(static_cast<unsigned char>(c)))
      glob += std::string("[") + static_cast<char>(std::tolower(c)) +
              static_cast<char>(std::toupper(c)) + "]";
    else
      glob += c;
  }
  return glob;
}

void on_response(GtkNativeDialog* native, gint response, gpointer data) {
  std::unique_ptr<PendingDialog> pending(static_cast<PendingDialog*>(data));
  Answer answer;
  if (response == GTK_RESPONSE_ACCEPT) {
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
    if (gchar* path = gtk_file_chooser_get_filename(chooser)) {
      answer = lib::SaveDestination(std::filesystem::path(path));
      g_free(path);
    } else if (gchar* uri = gtk_file_chooser_get_uri(chooser)) {
      answer = lib::SaveDestination(lib::FileUrl{uri});
      g_free(uri);
    }
  }
  pending->finish(std::move(answer));
}

// The window closed under an open dialog: the dialog goes with it and counts as cancelled.
void on_parent_destroyed(GtkWidget*, gpointer data) {
  std::unique_ptr<PendingDialog> pending(static_cast<PendingDialog*>(data));
  pending->parent_destroyed = 0;  // the window drops its handlers itself
}

void show(App& app, const lib::SaveDialogRequest& request, std::promise<Answer> promise) {
  Window* parent = app.window(request.window_label);
  // Asked for a window that is gone (or closing): nobody is there to answer, so it is cancelled.
  if (!parent || !parent->gtk_window()) {
    promise.set_value(std::nullopt);
    return;
  }
  auto pending = std::make_unique<PendingDialog>();
  pending->answer = std::move(promise);
  pending->dialog = gtk_file_chooser_native_new(nullptr, parent->gtk_window(),
                                                GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(pending->dialog);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  gtk_file_chooser_set_current_name(chooser, request.proposed_name.c_str());
  for (const auto& f : request.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& extension : f.extensions) gtk_file_filter_add_pattern(filter, glob_for(extension).c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // the chooser takes the filter
  }
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(pending->dialog), TRUE);
  g_signal_connect(pending->dialog, "response", G_CALLBACK(on_response), pending.get());
  pending->parent = GTK_WIDGET(parent->gtk_window());
  pending->parent_destroyed = g_signal_connect(pending->parent, "destroy",
                                               G_CALLBACK(on_parent_destroyed), pending.get());
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(pending->dialog));
  (void)pending.release();  // on_response takes it back
}

}  // namespace

std::optional<lib::SaveDestination> GtkSaveDialog::ask_save_path(const lib::SaveDialogRequest& request) const {
  auto app = app_.lock();
  // Waiting on the main thread for work queued to the main thread would never end.
  if (!app || g_main_context_is_owner(g_main_context_default())) return std::nullopt;
  std::promise<Answer> promise;
  auto answer = promise.get_future();
  app->run_on_main([weak = app_, request, promise = std::move(promise)]() mutable {
    if (auto owner = weak.lock()) show(*owner, request, std::move(promise));
    else promise.set_value(std::nullopt);
  });
  app.reset();  // the wait must not keep the application alive
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return std::nullopt;  // the main loop ended before it could show the dialog
  }
}

}  // namespace trelvik::shell::plugins
