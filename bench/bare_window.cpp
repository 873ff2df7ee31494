// The baseline for the start-up benchmark: a plain GTK window with a web view
// showing the interface's entry page from the build folder, nothing else.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

namespace {

// Set once from the first command-line argument before the scheme is registered; serve_file
// appends each request path to it to find the file on disk.
std::string dist_folder;

void serve_file(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path == "/") path = "/index.html";
  GFile* file = g_file_new_for_path((dist_folder + path).c_str());
  GError* error = nullptr;
  GFileInputStream* stream = g_file_read(file, nullptr, &error);
  g_object_unref(file);
  // When g_file_read fails it fills `error`, which is handed to WebKit as the request's failure
  // and then freed here.
  if (stream == nullptr) {
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The content type comes from the path's suffix alone; any other suffix, such as .json or .png,
  // is sent as text/html.
  const char* type = path.ends_with(".js")    ? "text/javascript"
                     : path.ends_with(".css") ? "text/css"
                     : path.ends_with(".svg") ? "image/svg+xml"
                     : path.ends_with(".woff2") ? "font/woff2"
                                                : "text/html";
  // A length of -1 tells WebKit the stream's size is unknown, so it reads until the end.
  webkit_uri_scheme_request_finish(request, G_INPUT_STREAM(stream), -1, type);
  g_object_unref(stream);
}

}  // namespace

int main(int argc, char** argv) {
  // Without a folder argument it exits with 2 before GTK starts.
  if (argc < 2) return 2;
  dist_folder = argv[1];
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "bare", serve_file, nullptr, nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Bare");
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  gtk_widget_set_size_request(view, 416, 440);
  gtk_container_add(GTK_CONTAINER(window), view);
  // Closing the window ends gtk_main, so main returns 0.
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bare://app/index.html");
  gtk_main();
  return 0;
}
