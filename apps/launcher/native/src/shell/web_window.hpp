/*
 * Declares the WebWindow that carries out WindowControl's commands on one GTK window and its web
 * view, keeping the last press and the requested size that dragging and centring read.
 */
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <optional>
#include <span>
#include <string>

#include "shell/app_config.hpp"
#include "shell/window_control.hpp"

namespace corvane::shell {

// The one frameless window with its web view. Main thread only.
class WebWindow final : public WindowControl {
 public:
  // The window is created hidden; show() maps it.
  WebWindow(const WindowConfig& config, WebKitWebContext* context, WebKitUserContentManager* content,
            std::span<const unsigned char> icon_rgba, int icon_size);
  ~WebWindow() override;
  // Not copyable: a copy would release icon_ a second time, and the signal handler holds this
  // object's address.
  WebWindow(const WebWindow&) = delete;
  WebWindow& operator=(const WebWindow&) = delete;

  void show();
  void load(const std::string& uri);
  GtkWindow* gtk_window() const { return GTK_WINDOW(window_); }
  WebKitWebView* web_view() const { return view_; }

  const std::string& label() const override { return label_; }
  Result<std::optional<MonitorInfo>> current_monitor() override;
  Status set_logical_size(std::uint32_t width, std::uint32_t height) override;
  Status set_physical_size(std::uint32_t width, std::uint32_t height) override;
  Status set_physical_position(std::int32_t x, std::int32_t y) override;
  Status center() override;
  Status unminimize() override;
  Status focus() override;
  Status minimize() override;
  Status close() override;
  Status start_dragging() override;

 private:
  struct Press {
    int button;
    int x_root;
    int y_root;
    std::uint32_t time;
  };
  // Static so GTK can call it; self is the WebWindow given when the signal was connected.
  static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer self);

  struct Size {
    int width;
    int height;
  };
  // Logical pixels; the only way the window's size is set.
  void apply_size(int width, int height);
  int scale_factor() const;
  GdkMonitor* monitor_for_centring() const;

  std::string label_;
  // When false, apply_size pins every new size with minimum and maximum hints.
  bool player_resizable_;
  // Zero until the constructor's first apply_size.
  Size size_{};
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  // Owned reference, null when no icon data was given.
  GdkPixbuf* icon_ = nullptr;
  // Empty until the first single press on the view, so start_dragging fails before one.
  std::optional<Press> last_press_;
};

}  // namespace corvane::shell
