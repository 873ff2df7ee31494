/*
 * Builds the single GTK window around a WebKit web view and carries out the window commands on it.
 * All sizing goes through apply_size, which records the logical size that center later uses, and a
 * window the player may not resize is held by equal minimum and maximum hints. The web view's
 * button-press handler keeps the last pointer press, which start_dragging needs to begin a move.
 * Physical sizes and positions are converted through GTK's whole-number scale factor.
 */
#include "shell/web_window.hpp"

#include <cmath>

namespace corvane::shell {

namespace {

constexpr const char* panel_colour = "#1c1c1e";

void paint_background(GtkWidget* window, bool see_through) {
  // Without a compositor a transparent window shows garbage; paint it dark so
  // no light flash shows before the page's first paint either.
  GtkCssProvider* provider = gtk_css_provider_new();
  // For example a see-through window gets window { background-color: transparent; }.
  std::string css = std::string("window { background-color: ") + (see_through ? "transparent" : panel_colour) + "; }";
  gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // The style context keeps its own reference to the provider.
  g_object_unref(provider);
}

bool use_transparency(GtkWidget* window, bool wanted) {
  if (!wanted) return false;
  GdkScreen* screen = gtk_widget_get_screen(window);
  GdkVisual* visual = gdk_screen_get_rgba_visual(screen);
  // Transparency needs both an RGBA visual and a running compositor; otherwise the window stays
  // opaque and the dark colour is painted.
  if (visual == nullptr || !gdk_screen_is_composited(screen)) return false;
  gtk_widget_set_visual(window, visual);
  gtk_widget_set_app_paintable(window, TRUE);
  return true;
}

}  // namespace

WebWindow::WebWindow(const WindowConfig& config, WebKitWebContext* context, WebKitUserContentManager* content,
                     std::span<const unsigned char> icon_rgba, int icon_size)
    : label_(config.label), player_resizable_(config.resizable) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(window_);
  gtk_window_set_title(window, config.title.c_str());
  gtk_window_set_decorated(window, config.decorations);
  // GTK gives a non-resizable window its content's natural size, and a web
  // view's natural size is the page's laid-out size: such a window would grow
  // with the page and never shrink again. So GTK always sees a resizable
  // window, and one the player may not resize is pinned by its size hints.
  gtk_window_set_resizable(window, TRUE);
  gtk_window_set_deletable(window, config.closable);
  gtk_window_set_accept_focus(window, config.focus);
  if (config.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  // This sets the process-wide default GTK settings, not just this window's.
  if (config.dark_theme)
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);

  if (!icon_rgba.empty()) {
    // The pixbuf uses icon_rgba in place with no destroy function, so those bytes must stay alive
    // as long as icon_; rows are icon_size * 4 bytes, 256 for a 64-pixel icon, and icon_size *
    // icon_size * 4 bytes are expected in all.
    icon_ = gdk_pixbuf_new_from_data(icon_rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon_size, icon_size,
                                     icon_size * 4, nullptr, nullptr);
    gtk_window_set_icon(window, icon_);
  }

  bool see_through = use_transparency(window_, config.transparent);
  paint_background(window_, see_through);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                       content, nullptr));
  GdkRGBA background{};
  gdk_rgba_parse(&background, panel_colour);
  // The view's own background matches the window's: the panel colour, or fully transparent when
  // see_through.
  if (see_through) background.alpha = 0;
  webkit_web_view_set_background_color(view_, &background);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

  // Called before show(), so the default size is what GTK uses when the window is first mapped.
  apply_size(static_cast<int>(config.width), static_cast<int>(config.height));
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(view_, "button-press-event", G_CALLBACK(on_button_press), this);
}

WebWindow::~WebWindow() {
  if (icon_ != nullptr) g_object_unref(icon_);
}

void WebWindow::show() {
  gtk_widget_show_all(window_);
  gtk_window_present(GTK_WINDOW(window_));
}

void WebWindow::load(const std::string& uri) { webkit_web_view_load_uri(view_, uri.c_str()); }

gboolean WebWindow::on_button_press(GtkWidget*, GdkEventButton* event, gpointer self) {
  // Only single presses are kept; double and triple clicks arrive with other event types and leave
  // the last press as it was.
  if (event->type == GDK_BUTTON_PRESS)
    static_cast<WebWindow*>(self)->last_press_ =
        Press{static_cast<int>(event->button), static_cast<int>(event->x_root), static_cast<int>(event->y_root),
              event->time};
  return FALSE;  // the page still gets the press
}

int WebWindow::scale_factor() const { return gtk_widget_get_scale_factor(window_); }

Result<std::optional<MonitorInfo>> WebWindow::current_monitor() {
  GdkWindow* surface = gtk_widget_get_window(window_);
  if (surface == nullptr) return std::nullopt;
  GdkMonitor* monitor = gdk_display_get_monitor_at_window(gtk_widget_get_display(window_), surface);
  if (monitor == nullptr) return std::nullopt;
  int scale = gdk_monitor_get_scale_factor(monitor);
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  MonitorInfo info;
  info.scale_factor = scale;
  // GDK gives the work area in logical pixels; multiplying by the scale gives physical ones, so
  // 1920×1080 at scale 2 is reported as 3840×2160.
  info.work_area = WorkArea{area.x * scale, area.y * scale, static_cast<std::uint32_t>(area.width * scale),
                            static_cast<std::uint32_t>(area.height * scale)};
  return info;
}

void WebWindow::apply_size(int width, int height) {
  GtkWindow* window = GTK_WINDOW(window_);
  if (!player_resizable_) {
    GdkGeometry pinned{};
    // Equal minimum and maximum pin the window to exactly this size.
    pinned.min_width = pinned.max_width = width;
    pinned.min_height = pinned.max_height = height;
    gtk_window_set_geometry_hints(window, nullptr, &pinned,
                                  static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
  }
  // The default size counts before the window is first shown, the resize after.
  gtk_window_set_default_size(window, width, height);
  gtk_window_resize(window, width, height);
  // Recorded for center, which reads it instead of the window's current allocation.
  size_ = {width, height};
}

Status WebWindow::set_logical_size(std::uint32_t width, std::uint32_t height) {
  apply_size(static_cast<int>(width), static_cast<int>(height));
  return {};
}

Status WebWindow::set_physical_size(std::uint32_t width, std::uint32_t height) {
  // GTK 3 sizes in logical pixels; its scale factors are whole numbers.
  auto scale = static_cast<std::uint32_t>(scale_factor());
  // Rounds to the nearest logical pixel: 1601 physical pixels at scale 2 give (1601 + 1) / 2 =
  // 801.
  return set_logical_size((width + scale / 2) / scale, (height + scale / 2) / scale);
}

Status WebWindow::set_physical_position(std::int32_t x, std::int32_t y) {
  int scale = scale_factor();
  // Integer division truncates toward zero: x = 1001 at scale 2 moves to 500, and x = -3 to -1.
  gtk_window_move(GTK_WINDOW(window_), x / scale, y / scale);
  return {};
}

// Prefers the monitor the realised window is on, then the primary one, then the first; null only
// when the display has none.
GdkMonitor* WebWindow::monitor_for_centring() const {
  GdkDisplay* display = gtk_widget_get_display(window_);
  if (GdkWindow* surface = gtk_widget_get_window(window_))
    if (GdkMonitor* monitor = gdk_display_get_monitor_at_window(display, surface)) return monitor;
  if (GdkMonitor* primary = gdk_display_get_primary_monitor(display)) return primary;
  return gdk_display_get_n_monitors(display) > 0 ? gdk_display_get_monitor(display, 0) : nullptr;
}

Status WebWindow::center() {
  GdkMonitor* monitor = monitor_for_centring();
  if (monitor == nullptr) {
    gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
    return {};
  }
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  // The size last asked for: the window may not have taken it yet.
  gtk_window_move(GTK_WINDOW(window_), area.x + (area.width - size_.width) / 2,
                  area.y + (area.height - size_.height) / 2);
  return {};
}

Status WebWindow::unminimize() {
  gtk_window_deiconify(GTK_WINDOW(window_));
  return {};
}

Status WebWindow::focus() {
  gtk_window_present(GTK_WINDOW(window_));
  return {};
}

Status WebWindow::minimize() {
  gtk_window_iconify(GTK_WINDOW(window_));
  return {};
}

Status WebWindow::close() {
  gtk_window_close(GTK_WINDOW(window_));
  return {};
}

Status WebWindow::start_dragging() {
  // The press stays recorded after use, so a later call drags from that same press again.
  if (!last_press_) return fail("no pointer press to start dragging from");
  gtk_window_begin_move_drag(GTK_WINDOW(window_), last_press_->button, last_press_->x_root, last_press_->y_root,
                             last_press_->time);
  return {};
}

}  // namespace corvane::shell
