// The windows' pages: the shared web context, the tallowmere:// scheme, the
// webviews with their guard, and the page channel in both directions.
#include <cstdio>
#include <filesystem>
#include <memory>

#include "base/posix_file.hpp"
#include "platform/shell/bridge_script.hpp"
#include "platform/shell/gtk_shell.hpp"
#include "platform/shell/invocation.hpp"
#include "platform/shell/main_loop.hpp"
#include "platform/shell/message_text.hpp"
#include "settings.hpp"
#include "shell_core/data_dir.hpp"
#include "shell_core/navigation.hpp"
#include "shell_core/serve.hpp"
#include "shell_core/window_events.hpp"

namespace platform::shell {

namespace {

namespace fs = std::filesystem;

constexpr const char* webkit_folder = "webkit";
constexpr const char* event_call = "const deliver = window.__tallowmereEvent; if (deliver) deliver(event, JSON.parse(payload));";

std::string page_uri(std::string_view page) {
  return std::string(shell_core::app_scheme) + "://" + std::string(shell_core::app_host) + "/" + std::string(page);
}

void finish_not_found(WebKitURISchemeRequest* request) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// Every answer comes from the embedded table; another host under the scheme
// would be another origin and gets nothing.
void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (uri == nullptr || !shell_core::is_own_origin(uri)) return finish_not_found(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  shell_core::Served served = shell_core::serve(path != nullptr ? path : "");

  GBytes* bytes = g_bytes_new(served.body.data(), served.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(served.body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(served.status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, served.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : shell_core::headers(served))
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// The pages need no network: they come from the application's own scheme,
// which never leaves the process. Whatever connection a page could still
// start (a fetch, a socket, a preconnect, which the page policy does not
// govern) goes to a proxy that refuses it, with no host exempt: loopback
// names included, which GLib resolves for any *.localhost. The proxy is a
// port this process holds: port 0, where nothing listens either, is read
// by newer GLib as the scheme's default port, 80, where anything may.
void refuse_network(WebKitWebsiteDataManager* manager, const RefusingPort& port) {
  std::string uri = port.proxy_uri();
  WebKitNetworkProxySettings* proxy = webkit_network_proxy_settings_new(uri.c_str(), nullptr);
  webkit_website_data_manager_set_network_proxy_settings(manager, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy);
  webkit_network_proxy_settings_free(proxy);
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) { webkit_download_cancel(download); }

WebKitSettings* page_settings() {
  WebKitSettings* s = webkit_settings_new();
  webkit_settings_set_enable_javascript(s, TRUE);
  webkit_settings_set_enable_html5_local_storage(s, TRUE);
  // Page text can hold patient words: no console output, no inspector.
  webkit_settings_set_enable_developer_extras(s, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(s, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(s, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(s, FALSE);
  webkit_settings_set_allow_top_navigation_to_data_urls(s, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(s, FALSE);
  // The core copies notes and records audio; the pages never need either.
  webkit_settings_set_javascript_can_access_clipboard(s, FALSE);
  webkit_settings_set_enable_media_stream(s, FALSE);
  webkit_settings_set_enable_webrtc(s, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(s, FALSE);
  return s;
}

// One page's pending answer. WebKit objects are touched on the main thread
// only, so the last release goes there too.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() {
    post_to_main([reply = reply_, context = context_] {
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  }
  // Main thread.
  void send(const std::string& text) {
    JSCValue* value = jsc_value_new_string(context_, text.c_str());
    webkit_script_message_reply_return_value(reply_, value);
    g_object_unref(value);
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

base::Reply answer_to(std::shared_ptr<PendingReply> pending) {
  return [pending](base::Answer answer) {
    post_to_main([pending, text = encode_reply(answer)] { pending->send(text); });
  };
}

// The windows the configuration lets talk to the core, by exact label.
bool is_granted(std::string_view label) {
  const auto& granted = config::app().access.windows;
  return std::ranges::find(granted, label) != granted.end();
}

}  // namespace

std::expected<void, std::string> GtkShell::create_context() {
  auto data = shell_core::data_dir();
  if (!data) return std::unexpected(data.error());
  fs::path storage = *data / webkit_folder;
  fs::path cache = fs::path(g_get_user_cache_dir()) / settings::app_id / webkit_folder;
  for (const fs::path& folder : {storage, cache}) {
    if (auto made = base::make_private_folders(folder); !made) {
      const auto& [failed, err] = made.error();
      return std::unexpected(base::errno_text("cannot create " + failed.string(), err));
    }
  }

  // One context for both windows, so they share local storage and its
  // storage event.
  auto port = RefusingPort::hold();
  if (!port) return std::unexpected(port.error());
  proxy_port_ = std::move(*port);
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", storage.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  refuse_network(manager, *proxy_port_);
  context_ = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  webkit_web_context_register_uri_scheme(context_, shell_core::app_scheme.data(), on_scheme_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  // Secure, so the pages count as a secure context; CORS-enabled, so module
  // scripts and fetch of the pages' own files work.
  webkit_security_manager_register_uri_scheme_as_secure(security, shell_core::app_scheme.data());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, shell_core::app_scheme.data());
  g_signal_connect(context_, "download-started", G_CALLBACK(on_download_started), nullptr);

  if constexpr (settings::dev_build) {
    if (options_.automation) {
      webkit_web_context_set_automation_allowed(context_, TRUE);
      g_signal_connect(context_, "automation-started", G_CALLBACK(on_automation_started), this);
    }
  }
  return {};
}

GtkShell::Page& GtkShell::add_page(std::string label) {
  auto page = std::make_unique<Page>();
  page->shell = this;
  page->label = std::move(label);

  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  std::string signal = std::string("script-message-with-reply-received::") + channel_name;
  g_signal_connect(manager, signal.c_str(), G_CALLBACK(on_script_message), page.get());
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, channel_name, nullptr);
  std::string source = bridge_script(channel_key_);
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);

  WebKitSettings* settings = page_settings();
  // Compositing in a software renderer draws every frame on the CPU; without
  // it the same pages cost about a quarter.
  if (without_gl_)
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  page->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                                            manager, "settings", settings, "is-controlled-by-automation",
                                            static_cast<gboolean>(options_.automation), nullptr));
  g_object_unref(manager);
  g_object_unref(settings);
  g_signal_connect(page->view, "decide-policy", G_CALLBACK(on_decide_policy), page.get());
  g_signal_connect(page->view, "permission-request", G_CALLBACK(on_permission_request), page.get());
  g_signal_connect(page->view, "load-changed", G_CALLBACK(on_load_changed), page.get());

  pages_.push_back(std::move(page));
  return *pages_.back();
}

void GtkShell::create_window(const config::Window& config) {
  Page& page = add_page(std::string(config.label));
  GtkWindow* window = GTK_WINDOW(gtk_application_window_new(application_));
  page.window = window;
  gtk_window_set_title(window, std::string(config.title).c_str());
  gtk_window_set_default_size(window, config.size.width, config.size.height);
  GdkGeometry geometry{};
  if (config.min_size) {
    geometry.min_width = config.min_size->width;
    geometry.min_height = config.min_size->height;
  }
  if (!config.resizable) {
    // GTK sizes a window it may not resize by what its content asks for,
    // and a web view asks for no particular size: the pop-over came out as
    // tall as the screen. A fixed window is instead one whose smallest and
    // largest sizes are both its size.
    geometry.min_width = geometry.max_width = config.size.width;
    geometry.min_height = geometry.max_height = config.size.height;
    gtk_window_set_geometry_hints(window, nullptr, &geometry, GdkWindowHints(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
  } else if (config.min_size) {
    gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  if (config.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  gtk_window_set_decorated(window, config.decorations);
  gtk_window_set_keep_above(window, config.always_on_top);
  gtk_window_set_skip_taskbar_hint(window, config.skip_taskbar);
  gtk_window_set_skip_pager_hint(window, config.skip_taskbar);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(page.view));
  gtk_widget_show(GTK_WIDGET(page.view));
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), &page);
  g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus_out), &page);
  handle_.gtk_windows().add(page.label, window);

  webkit_web_view_load_uri(page.view, page_uri(config.page).c_str());
  if (config.visible) gtk_widget_show(GTK_WIDGET(window));
}

WebKitWebView* GtkShell::view(std::string_view label) const {
  for (const auto& page : pages_)
    if (page->label == label) return page->view;
  return nullptr;
}

bool GtkShell::pages_loaded() const {
  return !pages_.empty() && std::ranges::all_of(pages_, [](const auto& page) { return page->loaded; });
}

gboolean GtkShell::on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer data) {
  auto* page = static_cast<Page*>(data);
  page->shell->handle_message(*page, value, reply);
  return TRUE;
}

// Checked before anything runs: a well-formed message, carrying the key of
// the bridge (so it came from a top frame the bridge was given to), from a
// webview that shows the application's own origin, naming a command.
void GtkShell::handle_message(Page& page, JSCValue* value, WebKitScriptMessageReply* reply) {
  base::Reply answer = answer_to(std::make_shared<PendingReply>(reply, jsc_value_get_context(value)));
  auto text = message_text(value);
  if (!text) return answer(std::unexpected(std::string(text.error())));
  // Read in place: a message can be megabytes of note text.
  auto invocation = parse_invocation(std::string_view(text->get()), channel_key_);
  if (!invocation) return answer(std::unexpected(invocation.error()));
  const char* uri = webkit_web_view_get_uri(page.view);
  if (uri == nullptr || !shell_core::is_own_origin(uri) || !is_granted(page.label))
    return answer(std::unexpected(std::string(refused_sender)));

  if (core_ == nullptr) return answer(std::unexpected(std::string(base::not_ready)));
  try {
    core_->invoke(invocation->cmd, std::move(invocation->args), answer);
  } catch (...) {
    answer(std::unexpected(std::string(base::internal_error)));
  }
}

void GtkShell::deliver_event(std::string_view event, const std::string& payload_json) {
  std::string name(event);
  for (const auto& page : pages_) {
    GVariantDict dict;
    g_variant_dict_init(&dict, nullptr);
    g_variant_dict_insert_value(&dict, "event", g_variant_new_string(name.c_str()));
    g_variant_dict_insert_value(&dict, "payload", g_variant_new_string(payload_json.c_str()));
    GVariant* args = g_variant_ref_sink(g_variant_dict_end(&dict));
    webkit_web_view_call_async_javascript_function(page->view, event_call, -1, args, nullptr, nullptr, nullptr,
                                                   nullptr, nullptr);
    g_variant_unref(args);
  }
}

gboolean GtkShell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (uri != nullptr && shell_core::allow_navigation(uri)) return FALSE;
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    default:
      return FALSE;
  }
}

gboolean GtkShell::on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_deny(request);
  return TRUE;
}

void GtkShell::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* page = static_cast<Page*>(data);
  if (event != WEBKIT_LOAD_FINISHED || page->loaded) return;
  const char* uri = webkit_web_view_get_uri(view);
  if (uri == nullptr || !shell_core::is_own_origin(uri)) return;
  page->loaded = true;
  GtkShell& shell = *page->shell;
  if (shell.loaded_reported_ || !shell.pages_loaded()) return;
  shell.loaded_reported_ = true;
  if (shell.options_.on_pages_loaded) shell.options_.on_pages_loaded();
}

gboolean GtkShell::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* page = static_cast<Page*>(data);
  return shell_core::handle_window_event(page->shell->handle_, page->label, shell_core::WindowEvent::close_requested);
}

gboolean GtkShell::on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  auto* page = static_cast<Page*>(data);
  shell_core::handle_window_event(page->shell->handle_, page->label, shell_core::WindowEvent::focus_lost);
  return FALSE;
}

// WebDriver drives the windows that exist: each new session gets the main
// window's view first, then the pop-over's.
void GtkShell::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, settings::product_name);
  unsigned major = 0, minor = 0, micro = 0;
  std::sscanf(settings::version, "%u.%u.%u", &major, &minor, &micro);
  webkit_application_info_set_version(info, major, minor, micro);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_view), self);
}

WebKitWebView* GtkShell::on_automation_view(WebKitAutomationSession*, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  if (shell->pages_.empty()) return nullptr;
  Page& page = *shell->pages_[static_cast<std::size_t>(shell->automation_views_++) % shell->pages_.size()];
  return page.view;
}

}  // namespace platform::shell
