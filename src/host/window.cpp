// The one window and its web view: the web context (website data folders,
// French as the page's language, the two schemes, the extra trusted
// certificate, automation in test mode), the bridge script and message
// handler, the view's settings and context menu, navigation kept inside the
// application (outside links go to the system's handler), and moving the
// window from the page (the last button press).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "core/log.hpp"
#include "host/app_state.hpp"
#include "host/bridge_script.hpp"

namespace vantel::host::detail {

namespace {

// Builds the context the view is created with. The caller owns the returned reference;
// create_window() puts it in a GRef.
WebKitWebContext* make_context() {
  const std::string data = (g_host->cfg.data_dir / "webkit").string();
  const std::string cache = (g_host->cfg.cache_dir / "webkit").string();
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* ctx = webkit_web_context_new_with_website_data_manager(manager);
  // The context keeps its own reference to the manager.
  g_object_unref(manager);
  // The interface is French whatever the process locale (Debian ships only
  // C.UTF-8 by default): the web view's language gives Accept-Language,
  // navigator.languages, the Intl default and the order of date fields.
  const gchar* languages[] = {"fr-FR", "fr", nullptr};
  webkit_web_context_set_preferred_languages(ctx, languages);

  // The handlers get no user data; they read their configuration and file scope from g_host, which
  // must be filled in before the first load.
  webkit_web_context_register_uri_scheme(ctx, std::string(kAppScheme).c_str(), serve_app, nullptr, nullptr);
  webkit_web_context_register_uri_scheme(ctx, std::string(kFileScheme).c_str(), serve_file, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(ctx);
  for (std::string_view scheme : {kAppScheme, kFileScheme}) {
    // Secure keeps these addresses from being treated as insecure content. CORS is needed because
    // the two schemes are different origins: the page at kAppScheme reaches files at kFileScheme
    // across origins.
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(scheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(scheme).c_str());
  }

  // The certificate is accepted for one host only, the one in `api_base`, so both settings are
  // needed; with either missing this step is skipped.
  if (g_host->cfg.ca_file && g_host->cfg.api_base) {
    GUri* base = g_uri_parse(g_host->cfg.api_base->c_str(), G_URI_FLAGS_NONE, nullptr);
    GErrorOwner err;
    GTlsCertificate* cert = g_tls_certificate_new_from_file(g_host->cfg.ca_file->c_str(), err.out());
    // Either call can return null, for an address that does not parse or a file that does not
    // load. Startup then goes on without the certificate.
    if (base && g_uri_get_host(base) && cert) {
      // Silences the deprecation warning for this single call.
      G_GNUC_BEGIN_IGNORE_DEPRECATIONS
      webkit_web_context_allow_tls_certificate_for_host(ctx, cert, g_uri_get_host(base));
      G_GNUC_END_IGNORE_DEPRECATIONS
    } else {
      // err.message() is read only when there is no certificate, the case in which the error was
      // set. With a certificate loaded, the address must be what failed.
      std::fprintf(stderr, "vantel2: VANTEL2_CA_FILE not used: %s\n",
                   cert ? "no host in VANTEL2_API_BASE" : err.message());
    }
    if (cert) g_object_unref(cert);
    if (base) g_uri_unref(base);
  }

  if (g_host->cfg.test_mode) {
    // An automation session asks for a view through "create-web-view" and is given the existing
    // one, not a new one. g_host->view is read when the signal fires, since it is not yet set
    // while the context is being made.
    webkit_web_context_set_automation_allowed(ctx, TRUE);
    g_signal_connect(
        ctx, "automation-started", G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* s, gpointer) {
          g_signal_connect(s, "create-web-view",
                           G_CALLBACK(+[](WebKitAutomationSession*, gpointer) { return g_host->view; }),
                           nullptr);
        }),
        nullptr);
  }
  return ctx;
}

// The policy with the loopback media server allowed as a media source.
std::string with_media_source(std::string csp, const std::string& origin) {
  // With origin O, "default-src 'self'; media-src 'self'; img-src *" becomes "default-src 'self';
  // media-src 'self' O; img-src *". If media-src is the last directive and has no semicolon, O
  // goes at the end of the text; if there is none, a new directive is appended.
  const std::string directive = "media-src ";
  const auto pos = csp.find(directive);
  if (pos == std::string::npos) return csp + "; media-src " + origin;
  const auto end = csp.find(';', pos);
  csp.insert(end == std::string::npos ? csp.size() : end, " " + origin);
  return csp;
}

// Returning TRUE tells WebKit the decision was made here, FALSE leaves it to WebKit's default.
// Navigations and new windows are settled here, either used or ignored.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer) {
  // Must come before the cast below: a response decision is not a navigation decision and has no
  // navigation action.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* req = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(req);
  // Only navigation inside the view can be accepted. A request for a new window falls through even
  // when its address is the application's, so a second window is never opened.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      (is_app_uri(uri) || (uri && std::strcmp(uri, "about:blank") == 0))) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // Leaving the application or opening a window: outside links go to the
  // system's handler when the user asked for them; nothing else happens.
  if (uri && webkit_navigation_action_is_user_gesture(action)) {
    // Without a user gesture, as when a script changes the location by itself, this is skipped and
    // the navigation is just dropped. A handler that fails is logged, and the page stays where it
    // is.
    auto opened = open_outside(uri);
    if (!opened) core::lib_log().warn("[host] {}", opened.error_text());
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// Remembers the last press for begin_window_drag(): the page asks for a move by message, when the
// GTK event is already gone. Positions are relative to the screen's root, as the GTK call expects.
// FALSE lets the press go on to the page.
gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer) {
  g_host->press_button = event->button;
  g_host->press_x = static_cast<gint>(event->x_root);
  g_host->press_y = static_cast<gint>(event->y_root);
  g_host->press_time = event->time;
  return FALSE;
}

}  // namespace

bool is_app_uri(const char* uri) {
  const std::string origin = std::string(kAppOrigin) + "/";
  return uri && std::strncmp(uri, origin.c_str(), origin.size()) == 0;
}

// Uses the button, position and time stored by on_button_press(), so a press in the view has to
// come first. The window manager then carries the move until that button is released.
void begin_window_drag() {
  gtk_window_begin_move_drag(GTK_WINDOW(g_host->window), static_cast<gint>(g_host->press_button),
                             g_host->press_x, g_host->press_y, g_host->press_time);
}

// The order matters: the media server comes first because the policy and the bridge script both
// depend on its origin or base, and the page is loaded last, once handlers, script and window are
// in place.
void create_window() {
  g_host->media = MediaServer::start(&g_host->file_scope, std::string(kAppOrigin));
  // Without a media server the policy stays as configured and the script below gets no media base.
  // The change is made in place, so a second call would add another origin.
  if (g_host->media) g_host->cfg.csp = with_media_source(g_host->cfg.csp, g_host->media->origin());
  g_host->context = GRef<WebKitWebContext>(make_context());

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  const std::string script =
      bridge_script(g_host->cfg.api_base, g_host->cfg.version,
                    g_host->media ? std::optional<std::string>(g_host->media->base()) : std::nullopt);
  // The bridge script is limited to pages of the application's own origin, and below to the top
  // frame, so an embedded frame does not receive it. It runs at document start, before the page's
  // own scripts can look for the bridge.
  const std::string allow = std::string(kAppOrigin) + "/*";
  const gchar* allow_list[] = {allow.c_str(), nullptr};
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(ucm, user_script);
  webkit_user_script_unref(user_script);
  // Connected before the handler is registered, so no message can arrive without a listener. The
  // name after "::" must be the same as the one registered on the next line.
  g_signal_connect(ucm, "script-message-with-reply-received::vantel2", G_CALLBACK(on_message), nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "vantel2", nullptr);

  // Context, content manager and automation flag can be set only at construction, hence
  // g_object_new. The flag has to agree with make_context(), which hands this view to automation
  // sessions in test mode.
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", g_host->context.get(),
                                            "user-content-manager", ucm, "is-controlled-by-automation",
                                            static_cast<gboolean>(g_host->cfg.test_mode), nullptr));
  // The view holds its own reference to the content manager, with the script and handler already
  // added.
  g_object_unref(ucm);
  g_host->view = WEBKIT_WEB_VIEW(view);
  WebKitSettings* settings = webkit_web_view_get_settings(g_host->view);
  webkit_settings_set_enable_developer_extras(settings, g_host->cfg.developer_tools);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  // Composited always, as the browser is: WebKit draws backdrop filters (the
  // blur behind a dialog) only in its compositor. WEBKIT_DISABLE_COMPOSITING_MODE=1,
  // a workaround users set for a faulty GPU driver, still wins: the backdrops
  // then dim without blurring.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);

  // Connected before the first load, so the entry page's own navigation also passes through
  // on_decide_policy().
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  watch_drops(view);
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), nullptr);
  // With developer tools on, WebKit's menu is left complete, inspection included.
  if (!g_host->cfg.developer_tools) {
    g_signal_connect(view, "context-menu",
                     G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                                    gpointer) -> gboolean {
                       // Keep the editing entries, drop navigation and inspection.
                       GList* items = g_list_copy(webkit_context_menu_get_items(menu));
                       // The loop walks a copy because webkit_context_menu_remove() changes the
                       // menu's own list, which would break the walk.
                       for (GList* it = items; it; it = it->next) {
                         auto* item = WEBKIT_CONTEXT_MENU_ITEM(it->data);
                         switch (webkit_context_menu_item_get_stock_action(item)) {
                           case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT:
                           case WEBKIT_CONTEXT_MENU_ACTION_RELOAD:
                           case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
                           case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
                           case WEBKIT_CONTEXT_MENU_ACTION_STOP:
                           case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
                           case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
                           case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
                           case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
                           case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK:
                           case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK:
                           case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK:
                           case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK:
                             webkit_context_menu_remove(menu, item);
                             break;
                           // Removal is by named action, so whatever is not listed above stays,
                           // such as copy and paste.
                           default:
                             break;
                         }
                       }
                       // Frees the copied list's cells only; the items belong to the menu.
                       g_list_free(items);
                       // FALSE lets WebKit show the menu with what remains.
                       return FALSE;
                     }),
                     nullptr);
  }

  GtkWidget* window = gtk_application_window_new(g_host->app);
  g_host->window = window;
  gtk_widget_set_name(window, g_host->cfg.window_label.c_str());
  gtk_window_set_title(GTK_WINDOW(window), g_host->cfg.product_name.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), g_host->cfg.width, g_host->cfg.height);
  // GTK would destroy the window if this returned FALSE. Closing becomes a request instead, and
  // the "close" operation of the test channel arrives here too, through gtk_window_close().
  g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                     request_close();
                     return TRUE;  // the window goes with the application
                   }),
                   nullptr);
  // The container takes over the view's floating reference; from here the window keeps the view
  // alive, and g_host->view points to it.
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  gtk_window_present(GTK_WINDOW(window));

  // The first request to serve_app(): the address gives the path "/" plus the entry page, looked
  // up under the resource prefix and answered with the policy set above.
  const std::string entry = std::string(kAppOrigin) + "/" + g_host->cfg.entry_page;
  webkit_web_view_load_uri(g_host->view, entry.c_str());
}

}  // namespace vantel::host::detail
