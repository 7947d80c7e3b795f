// One top-level window: its widgets and their colour until the page paints, focus, and the
// capture and restoring of its placement.
#include "shell/gtk/window.hpp"

#include <utility>

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include "shell/gtk/gobject_ptr.hpp"
#include "shell/gtk/menu_bar.hpp"
#include "shell/gtk/monitors.hpp"
#include "shell/gtk/spelling.hpp"

namespace zanfo::shell::gtk {
namespace {

// Placement is written this long after the last move or resize, not on every pixel of a drag.
constexpr guint kPlacementSaveDelayMs = 400;

// The splash's background. The window and its web view show it from the first frame until the
// page paints, and between two pages, instead of the theme's light grey or the engine's white.
constexpr GdkRGBA kPageBackground{0x0B / 255.0, 0x0F / 255.0, 0x17 / 255.0, 1.0};

void colour_under_page(WebKitWebView* page, WebKitLoadEvent event, gpointer settings) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  static constexpr GdkRGBA kEngineWhite{1.0, 1.0, 1.0, 1.0};
  const char* uri = webkit_web_view_get_uri(page);
  bool built_in = uri && static_cast<const config::Settings*>(settings)->is_local_origin(uri);
  webkit_web_view_set_background_color(page, built_in ? &kPageBackground : &kEngineWhite);
}

// The menu bar is drawn on the window's background; it keeps the theme's, and its text stays
// readable.
constexpr const char* kWindowCss =
    "window { background-color: #0B0F17; } menubar { background-color: @theme_bg_color; }";

void paint_dark_until_the_page_does(GtkWidget* window, GtkWidget* menu_bar) {
  GObjectPtr<GtkCssProvider> css(gtk_css_provider_new());
  gtk_css_provider_load_from_data(css.get(), kWindowCss, -1, nullptr);
  for (GtkWidget* widget : {window, menu_bar}) {
    if (!widget) continue;
    gtk_style_context_add_provider(gtk_widget_get_style_context(widget),
                                   GTK_STYLE_PROVIDER(css.get()),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
}

// Shows the window alone, its contents still hidden. On X11 the display itself fills it with the
// splash's colour from the moment it is mapped: the toolkit draws nothing while the first load
// holds the UI thread, and leaves the server's background unset, which would show whatever was
// behind the window.
void map_in_page_colour(GtkWidget* window) {
  gtk_widget_realize(window);
#ifdef GDK_WINDOWING_X11
  GdkWindow* gdk = gtk_widget_get_window(window);
  if (gdk && GDK_IS_X11_WINDOW(gdk)) {
    GdkVisual* visual = gdk_window_get_visual(gdk);
    using Details = void (*)(GdkVisual*, guint32*, gint*, gint*);
    const std::pair<Details, double> channels[] = {
        {gdk_visual_get_red_pixel_details, kPageBackground.red},
        {gdk_visual_get_green_pixel_details, kPageBackground.green},
        {gdk_visual_get_blue_pixel_details, kPageBackground.blue}};
    unsigned long pixel = 0;
    for (const auto& [details, value] : channels) {
      guint32 mask = 0;
      gint shift = 0;
      gint precision = 0;
      details(visual, &mask, &shift, &precision);
      auto level = static_cast<unsigned long>(value * ((1u << precision) - 1) + 0.5);
      pixel |= (level << shift) & mask;
    }
    XSetWindowBackground(GDK_WINDOW_XDISPLAY(gdk), GDK_WINDOW_XID(gdk), pixel);
  }
#endif
  gtk_widget_show(window);
  // The map request leaves now, not when the loop next runs: the first load holds the UI
  // thread for a while.
  gdk_display_flush(gtk_widget_get_display(window));
}

}  // namespace

ShellWindow::~ShellWindow() {
  cancel_save();
}

bool ShellWindow::build(WebKitWebContext* context, GList* icons, const config::Settings& settings) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // The application lives as long as it has windows.
  gtk_application_add_window(host_.gtk_application(), GTK_WINDOW(window_));
  gtk_window_set_title(GTK_WINDOW(window_), options_.title.c_str());
  if (icons) gtk_window_set_icon_list(GTK_WINDOW(window_), icons);
  gtk_window_set_default_size(GTK_WINDOW(window_), options_.width, options_.height);
  GdkGeometry hints{};
  hints.min_width = options_.min_width;
  hints.min_height = options_.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
  web_view_ = WebView::create(context, settings,
                              {.on_message =
                                   [this](std::string document, std::string text) {
                                     if (bridge_)
                                       bridge_->message(std::move(document), std::move(text));
                                   },
                               .on_paste =
                                   [this](std::string document) {
                                     if (bridge_) bridge_->pasted(std::move(document));
                                   }});
  if (!web_view_) {
    // Added to the application above, a window left behind would keep the program running,
    // unseen, after the last visible window closed.
    gtk_widget_destroy(window_);
    window_ = nullptr;
    return false;
  }
  WebKitWebView* view = web_view_->widget();
  check_spelling_when_editing(context, view, settings);
  navigation_ = std::make_unique<Navigation>(
      view, settings,
      Navigation::Hooks{.internal = [this](const std::string& uri) { return internal(uri); },
                        .on_load =
                            [this](const std::string& uri, LoadEvent event) {
                              if (options_.on_page_load) {
                                options_.on_page_load(shared_from_this(), uri, event);
                              }
                            },
                        .on_refused =
                            [this](const std::string& reason, const std::string& host) {
                              if (recovery_) recovery_->show_failed(reason, host);
                            }});

  recovery_ = std::make_unique<PageRecovery>(
      view, settings, [this](const std::string& uri) { return internal(uri); });
  // A failed load goes to the navigation policy first (its own cancellations, foreign
  // addresses handed to the system); only what it leaves may show the built-in page.
  signals_.connect(view, "load-failed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                                  gpointer data) -> gboolean {
                     auto* self = static_cast<ShellWindow*>(data);
                     const std::string failed = uri ? uri : "";
                     return (self->navigation_ && self->navigation_->load_failed(failed, error)) ||
                            (self->recovery_ && self->recovery_->load_failed(failed, error));
                   }),
                   this);

  // The page and the bar of a page that stopped answering; the menu bar and the find bar join
  // them once the first load is on its way (see furnish()).
  box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_start(GTK_BOX(box_), recovery_->bar(), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box_), GTK_WIDGET(view), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window_), box_);
  webkit_web_view_set_background_color(view, &kPageBackground);
  // The dark colour shows until a page paints, and stays under the built-in pages. A page of the
  // service gets the engine's own white, which its default black text was made for: a page that
  // paints no background stays readable, and one that paints its own covers it.
  g_signal_connect_data(
      view, "load-changed", G_CALLBACK(colour_under_page), new config::Settings(settings),
      [](gpointer data, GClosure*) { delete static_cast<config::Settings*>(data); },
      GConnectFlags(0));
  start_uri_ = settings.start_uri(options_.start_path);
  local_scheme_ = settings.local_scheme;

  signals_.connect(view, "enter-fullscreen",
                   G_CALLBACK(+[](WebKitWebView*, gpointer data) -> gboolean {
                     static_cast<ShellWindow*>(data)->page_fullscreen_ = true;
                     return FALSE;
                   }),
                   this);
  signals_.connect(view, "leave-fullscreen",
                   G_CALLBACK(+[](WebKitWebView*, gpointer data) -> gboolean {
                     static_cast<ShellWindow*>(data)->page_fullscreen_ = false;
                     return FALSE;
                   }),
                   this);
  bridge_ = std::make_unique<BridgeEndpoint>(
      *web_view_, window_,
      BridgeEndpoint::Hooks{
          .committed_uri = [this]() -> const std::string& { return committed_uri(); },
          .bridge_policy = [this](const std::string& uri) { return bridge(uri); },
          .on_message =
              [this](std::string document, std::string text) {
                if (!options_.on_page_message) return;
                options_.on_page_message(shared_from_this(), std::move(document), std::move(text));
              }});
  signals_.connect(window_, "configure-event", G_CALLBACK(on_configure), this);
  signals_.connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);
  signals_.connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  signals_.connect(window_, "destroy", G_CALLBACK(on_destroy), this);

  return true;
}

void ShellWindow::show() {
  if (!window_) return;
  // The first show puts the window on the screen first, in the splash's colour and where it was
  // last. Then the first load: the call starts the web process (in its sandbox, with the proxy
  // of its buses) and holds the UI thread until that process is on its way. Only then are the
  // menu bar and the find bar made, while the web process starts: nothing is drawn before the
  // main loop runs again, and nothing of them is needed by the load.
  if (!start_uri_.empty()) {
    map_in_page_colour(window_);
    if (web_view_) web_view_->load(start_uri_);
    start_uri_.clear();
  }
  furnish();
  gtk_widget_show_all(window_);
  // Mapped while its contents were hidden, the window found nothing to focus then; the page
  // takes the keys, as it would have.
  if (web_view_ && !gtk_window_get_focus(GTK_WINDOW(window_))) {
    gtk_widget_grab_focus(GTK_WIDGET(web_view_->widget()));
  }
}

void ShellWindow::furnish() {
  if (furnished_ || !window_ || !web_view_) return;
  furnished_ = true;
  WebKitWebView* view = web_view_->widget();
  GtkAccelGroup* accelerators = gtk_accel_group_new();
  gtk_window_add_accel_group(GTK_WINDOW(window_), accelerators);
  std::vector<PageFirstKey> page_first;
  GtkWidget* bar = nullptr;
  if (!host_.menu().submenus.empty()) {
    bar = build_menu_bar(
        host_.menu(), accelerators, [this](const MenuItem& item) { on_menu_item(item); },
        page_first);
  }
  g_object_unref(accelerators);
  paint_dark_until_the_page_does(window_, bar);
  auto data = host_.data_dir();
  comforts_ = std::make_unique<Comforts>(
      window_, view,
      Comforts::Setup{.zoom_store = host_.zoom_store(),
                      .save_zoom = [this] { host_.save_zoom(); },
                      .label = options_.label,
                      .local_scheme = local_scheme_,
                      .print_settings = data ? *data / "print-settings.ini" : "",
                      .page_first_keys = std::move(page_first),
                      .activate = [this](const MenuItem& item) { on_menu_item(item); }});
  // Top to bottom: menu bar, find bar, the bar of a page that stopped answering, the page.
  gtk_box_pack_start(GTK_BOX(box_), comforts_->find_bar(), FALSE, FALSE, 0);
  gtk_box_reorder_child(GTK_BOX(box_), comforts_->find_bar(), 0);
  if (bar) {
    gtk_box_pack_start(GTK_BOX(box_), bar, FALSE, FALSE, 0);
    gtk_box_reorder_child(GTK_BOX(box_), bar, 0);
  }
}

const std::string& ShellWindow::committed_uri() const {
  static const std::string none;
  return navigation_ ? navigation_->committed_uri() : none;
}

void ShellWindow::on_menu_item(const MenuItem& item) {
  using P = MenuItem::Predefined;
  if (item.kind == MenuItem::Kind::command) {
    host_.menu_command(item.id);
  } else if (item.predefined == P::close_window) {
    close();
  } else if (item.predefined == P::quit) {
    host_.quit();
  } else if (web_view_) {
    web_view_->execute_editing_command(editing_command(item.predefined));
  }
}

void ShellWindow::evaluate_script(std::string script) {
  if (!web_view_ || !internal(committed_uri())) return;
  web_view_->evaluate(script);
}

void ShellWindow::deliver_to_bridge(BridgeDelivery delivery, std::function<void()> done) {
  if (!bridge_) {
    if (done) done();
    return;
  }
  bridge_->deliver(std::move(delivery), std::move(done));
}

void ShellWindow::restore(const Placement& saved) {
  if (!window_) return;
  auto* w = GTK_WINDOW(window_);
  // Only where windows have positions can the saved one be used, and only there can the
  // monitor it was on be gone.
  const bool place = saved.has_position && window_positions_exist();
  const Placement p = place ? on_screen(saved) : saved;
  // Size and position are set before the first show, so the window is mapped where it was.
  gtk_window_set_default_size(w, p.width, p.height);
  if (place) {
    gtk_window_move(w, p.maximized || p.fullscreen ? p.prev_x : p.x,
                    p.maximized || p.fullscreen ? p.prev_y : p.y);
  }
  gtk_window_set_decorated(w, p.decorated);
  if (p.maximized) gtk_window_maximize(w);
  if (p.fullscreen) gtk_window_fullscreen(w);
  placement_ = p;
  placement_known_ = true;
}

void ShellWindow::capture_placement(bool save) {
  auto* store = host_.placement_store();
  // A video or image shown full screen by the page is not the window's placement.
  if (!window_ || !store || page_fullscreen_) return;
  auto* w = GTK_WINDOW(window_);
  if (gtk_widget_get_realized(window_)) {
    GdkWindow* gdk = gtk_widget_get_window(window_);
    auto state = gdk ? gdk_window_get_state(gdk) : GdkWindowState{};
    bool maximized = state & GDK_WINDOW_STATE_MAXIMIZED;
    bool fullscreen = state & GDK_WINDOW_STATE_FULLSCREEN;
    if (!maximized && !fullscreen) {
      gtk_window_get_size(w, &placement_.width, &placement_.height);
      gtk_window_get_position(w, &placement_.x, &placement_.y);
      placement_.prev_x = placement_.x;
      placement_.prev_y = placement_.y;
      placement_.has_position = true;
    } else if (!placement_known_) {
      placement_.width = options_.width;
      placement_.height = options_.height;
    }
    placement_.maximized = maximized;
    placement_.fullscreen = fullscreen;
    placement_.visible = gtk_widget_get_visible(window_);
    placement_.decorated = gtk_window_get_decorated(w);
    // Where the window cannot know its position, the one read above is made up.
    if (!window_positions_exist()) {
      placement_ = keep_saved_position(placement_, store->get(options_.label));
    }
    placement_known_ = true;
  }
  if (!placement_known_) return;
  store->put(options_.label, placement_);
  if (save) host_.save_placements();
}

void ShellWindow::schedule_save() {
  cancel_save();
  save_timer_ = g_timeout_add(
      kPlacementSaveDelayMs,
      [](gpointer data) -> gboolean {
        auto* self = static_cast<ShellWindow*>(data);
        self->save_timer_ = 0;
        self->capture_placement(true);
        return G_SOURCE_REMOVE;
      },
      this);
}

void ShellWindow::cancel_save() {
  if (save_timer_) g_source_remove(save_timer_);
  save_timer_ = 0;
}

gboolean ShellWindow::on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
  static_cast<ShellWindow*>(data)->schedule_save();
  return FALSE;
}

gboolean ShellWindow::on_window_state(GtkWidget*, GdkEventWindowState*, gpointer data) {
  static_cast<ShellWindow*>(data)->schedule_save();
  return FALSE;
}

gboolean ShellWindow::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  // Still mapped here: the last chance to read where the window is.
  static_cast<ShellWindow*>(data)->capture_placement(true);
  return FALSE;
}

void ShellWindow::on_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<ShellWindow*>(data);
  self->cancel_save();
  self->signals_.disconnect_all();
  // The window's parts go with its widgets, each taking its signal handlers along; whatever
  // waited for the page is dropped.
  self->bridge_.reset();
  self->comforts_.reset();
  self->recovery_.reset();
  self->navigation_.reset();
  self->web_view_.reset();
  self->window_ = nullptr;
  self->box_ = nullptr;
  self->host_.window_destroyed(self);
}

}  // namespace zanfo::shell::gtk
