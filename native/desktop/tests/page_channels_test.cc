// The pages' channels of the desktop host, end to end: the embedded interface
// in a real WebKitGTK web view (on the run's Xvfb) posts to the channels as
// the interface does, and the answers and store events come back through the
// real GtkPlatform, host and store.
#include "native/desktop/page_channels.h"

#include <gtest/gtest.h>

#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/operation_table.h"
#include "native/desktop/shown_windows.h"
#include "native/pages/store_runtime.h"
#include "native/platform/gtk_platform.h"
#include "native/platform/tests/iterate_until.h"
#include "native/platform/tests/xvfb_environment.h"

namespace wendrix::desktop {
namespace {

using nlohmann::json;
using platform::iterate_until;

[[maybe_unused]] const auto* const kXvfb = ::testing::AddGlobalTestEnvironment(new testing::XvfbEnvironment);

// Lets the main loop run for `ms` milliseconds.
void spin(unsigned ms) {
  bool over = false;
  g_timeout_add(ms, [](gpointer flag) {
    *static_cast<bool*>(flag) = true;
    return G_SOURCE_REMOVE;
  }, &over);
  while (!over) g_main_context_iteration(nullptr, TRUE);
}

// The web view of the window whose role is `label` (the platform names its
// windows' roles after their labels).
WebKitWebView* view_of_window(const std::string& label) {
  WebKitWebView* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* it = windows; it; it = it->next) {
    const char* role = gtk_window_get_role(GTK_WINDOW(it->data));
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(it->data));
    if (role && label == role && child && WEBKIT_IS_WEB_VIEW(child)) found = WEBKIT_WEB_VIEW(child);
  }
  g_list_free(windows);
  return found;
}

class PageChannelsTest : public ::testing::Test {
 protected:
  // One platform for the run, as one for the desktop host's process: its web
  // shell claims the "wendrix" scheme of WebKit's default context, which is
  // done once per process. Messages go to the running test's channels.
  static void SetUpTestSuite() {
    if (!testing::XvfbEnvironment::problem.empty()) return;
    gtk = std::make_unique<platform::GtkPlatform>(
        [](std::string_view channel, json message, platform::PageReply reply) {
          // Between tests the reply is dropped, which rejects the page's call.
          if (current) current->on_message(channel, std::move(message), std::move(reply));
        },
        [](std::string_view label) {
          if (current) current->on_page_loading(label);
        });
  }
  static void TearDownTestSuite() { gtk.reset(); }

  void SetUp() override {
    ASSERT_TRUE(testing::XvfbEnvironment::problem.empty()) << testing::XvfbEnvironment::problem;
    ASSERT_NE(gtk, nullptr);
    setenv("WENDRIX_SERVER_URL", "http://127.0.0.1:9", 1);  // nothing listens there
    setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    setenv("XDG_CONFIG_HOME", (dir.path() / "config").c_str(), 1);
    workspace = open_workspace(dir.path() / "data");

    runtime = std::make_unique<StoreRuntime>(workspace);
    host = std::make_unique<host::Host>(*gtk);
    channels = std::make_unique<PageChannels>(*runtime, *host, [](std::string_view label, const std::string& message) {
      gtk->deliver_to_page(label, message);
    });
    current = channels.get();

    open_window("notch");
  }

  // Opens the window `label` showing the interface's page of the surface of
  // that name, makes its view the one the page calls go to, and waits for
  // the page to start.
  void open_window(const std::string& label) {
    host::WindowConfig config;
    config.label = label;
    config.page = "index.html?surface=" + label;
    config.title = label;
    config.width = 400;
    config.height = 300;
    const auto created = gtk->create_window(config);
    ASSERT_TRUE(created.ok()) << created.failure_text();
    windows.push_back(label);
    view = view_of_window(label);
    ASSERT_NE(view, nullptr) << "no web view in a window with the role \"" << label << "\"";
    ASSERT_TRUE(wait_in_page("location.search === '?surface=" + label + "'"));
  }

  void TearDown() override {
    if (gtk) gtk->on_shown_changed(nullptr);
    // As the desktop host ends: the runtime shuts down; then the windows go
    // and the work the loop handed to the main thread runs, all before the
    // channels, the runtime and the workspace go.
    if (runtime) runtime->shutdown();
    if (gtk) {
      for (const auto& label : windows) EXPECT_TRUE(gtk->destroy_window(label).ok()) << label;
      bool drained = false;
      EXPECT_TRUE(gtk->post_to_main_thread([&drained] { drained = true; }).ok());
      EXPECT_TRUE(iterate_until([&drained] { return drained; }));
    }
    current = nullptr;
    channels.reset();
    host.reset();
    runtime.reset();
  }

  // Runs `body` as an async function in the page and returns the text it
  // returned, or nullopt with `error` set when the page did not answer.
  std::optional<std::string> call_page(const std::string& body, std::string& error, unsigned seconds = 10) {
    struct Call {
      bool done = false;
      std::optional<std::string> text;
      std::string error;
    } call;
    GCancellable* cancel = g_cancellable_new();
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, cancel,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* answer = static_cast<Call*>(data);
          GError* failure = nullptr;
          if (JSCValue* value =
                  webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &failure)) {
            if (jsc_value_is_string(value)) {
              gchar* text = jsc_value_to_string(value);
              answer->text = text;
              g_free(text);
            } else {
              answer->error = "the page returned no text";
            }
            g_object_unref(value);
          } else {
            answer->error = failure->message;
            g_error_free(failure);
          }
          answer->done = true;
        },
        &call);
    if (!iterate_until([&] { return call.done; }, seconds)) {
      g_cancellable_cancel(cancel);
      iterate_until([&] { return call.done; });  // the callback still writes `call`
      call.error = "the page did not answer within " + std::to_string(seconds) + " s";
      call.text.reset();
    }
    g_object_unref(cancel);
    error = call.error;
    return call.text;
  }

  // The JSON value `body` returns as text; null, failing the test, when the
  // page did not answer.
  json run_in_page(const std::string& body) {
    std::string error;
    const auto text = call_page(body, error);
    if (!text) {
      ADD_FAILURE() << "running in the page failed: " << error << "\n" << body;
      return nullptr;
    }
    return json::parse(*text);
  }

  // Waits until the view shows the interface, started (its receiver is
  // installed and the application mounted, so a page that subscribes on its
  // own has posted that), and `condition` (a JS expression) holds.
  bool wait_in_page(const std::string& condition, unsigned seconds = 30) {
    const std::string body = "return JSON.stringify(typeof window.__wendrixReceive === 'function' && "
                             "document.getElementById('app')?.childElementCount > 0 && (" + condition + "))";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::string error;
    while (std::chrono::steady_clock::now() < deadline) {
      if (call_page(body, error) == "true") return true;
      spin(50);
    }
    ADD_FAILURE() << "never held in the page: " << condition << (error.empty() ? "" : "; last error: " + error);
    return false;
  }

  // Posts `message` (a JS expression) on `channel` as the interface does:
  // {"ok": result} when the promise resolves, {"error": text} when it rejects.
  json post(std::string_view channel, const std::string& message) {
    return run_in_page("try { return JSON.stringify({ok: await window.webkit.messageHandlers." + std::string(channel) +
                       ".postMessage(" + message + ")}); }" +
                       " catch (e) { return JSON.stringify({error: String(e && e.message || e)}); }");
  }

  // Records every message delivered to the page from now on in window.__seen,
  // passing each on to the interface's own receiver.
  void record_deliveries() {
    run_in_page(
        "const seen = []; const prev = window.__wendrixReceive;"
        "window.__wendrixReceive = (m) => { seen.push(m); prev?.(m); };"
        "window.__seen = seen; return 'null';");
  }

  // Whether a store change of "tasks" mentioning `text` has reached the page.
  std::string tasks_change_mentioning(const std::string& text) {
    return "window.__seen.some(m => m.channel === 'store' && m.event === 'change' && m.data.member === 'tasks' && "
           "JSON.stringify(m.data).includes(" + json(text).dump() + "))";
  }

  // A task written from outside the pages, on the store's loop.
  std::string create_task_on_loop(const std::string& title) {
    std::string id;
    runtime->run_and_wait([&] {
      id = run_operation(*workspace.store, "createInboxTask", {{"title", title}})["id"].get<std::string>();
    });
    return id;
  }

  std::optional<std::string> task_title(const std::string& id) {
    std::optional<std::string> title;
    runtime->run_and_wait([&] {
      for (const auto& task : workspace.store->tasks()) {
        if (task.id == id) title = task.title.get();
      }
    });
    return title;
  }

  std::size_t task_count() {
    std::size_t count = 0;
    runtime->run_and_wait([&] { count = workspace.store->tasks().size(); });
    return count;
  }

  static inline std::unique_ptr<platform::GtkPlatform> gtk;
  static inline PageChannels* current = nullptr;  // the running test's

  testing::TempDir dir;
  OpenWorkspace workspace;
  std::unique_ptr<StoreRuntime> runtime;
  std::unique_ptr<host::Host> host;
  std::unique_ptr<PageChannels> channels;
  std::vector<std::string> windows;  // labels of the windows opened
  WebKitWebView* view = nullptr;     // the page calls go to
};

struct Refusal {
  const char* message;  // a JS expression
  const char* error;
};

TEST_F(PageChannelsTest, AStoreOperationRunsOnTheStoreAndAnswersItsResult) {
  const json answer = post("wendrixStore", R"({op: "createInboxTask", args: {title: "From a page"}})");
  ASSERT_TRUE(answer.contains("ok")) << answer;
  ASSERT_TRUE(answer["ok"].is_object() && answer["ok"]["id"].is_string()) << answer;
  EXPECT_EQ(task_title(answer["ok"]["id"].get<std::string>()), "From a page");
}

TEST_F(PageChannelsTest, StoreCallsOfTheWrongShapeOrNameAreRefusedAndChangeNothing) {
  const std::size_t before = task_count();
  const char* shape = "Expected {\"op\": name, \"args\": {…}}";
  const Refusal cases[] = {
      {R"({op: "nope", args: {}})", "Unknown operation: nope"},
      {R"({op: "createInboxTask", args: {title: 1}})", "Invalid argument 'title' for createInboxTask: expected text"},
      {R"({op: 5, args: {title: "Number op"}})", shape},
      {R"({op: "createInboxTask", args: []})", shape},
      {R"({args: {title: "No op"}})", shape},
      {R"("createInboxTask")", shape},
      {"null", shape},
      {R"({subscribe: 1, op: "nope"})", "Unknown operation: nope"},
      {R"({subscribe: "yes"})", shape},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(post("wendrixStore", c.message), json({{"error", c.error}})) << c.message;
  }
  EXPECT_EQ(task_count(), before);
}

TEST_F(PageChannelsTest, ASubscriptionAnswersTheSnapshotAndThenDeliversTheStoresChanges) {
  // The quick-task page never subscribes on its own.
  open_window("quick-task");
  record_deliveries();
  const json answer = post("wendrixStore", R"({subscribe: true, surface: "quick-task"})");
  ASSERT_TRUE(answer.contains("ok")) << answer;
  EXPECT_EQ(answer["ok"]["initialized"], true) << answer;
  EXPECT_TRUE(answer["ok"]["tasks"].is_array()) << answer;

  create_task_on_loop("Written by the host");
  EXPECT_TRUE(wait_in_page(tasks_change_mentioning("Written by the host")));
}

TEST_F(PageChannelsTest, APageStartedAnewGetsNoChangesUntilItSubscribesAgain) {
  // The notch page subscribes on its own as it starts; this later
  // subscription is answered after that one, so no answer to the old page
  // is still on its way when the window starts the quick-task page, which
  // never subscribes on its own.
  ASSERT_EQ(post("wendrixStore", R"({subscribe: true, surface: "notch"})").count("ok"), 1u);
  webkit_web_view_load_uri(view, platform::WebShell::page_uri("index.html?surface=quick-task").c_str());
  ASSERT_TRUE(wait_in_page("location.search === '?surface=quick-task'"));
  record_deliveries();

  create_task_on_loop("Written while away");
  // A change delivered to the window would reach the page before the answer
  // to this later call.
  const json resubscribed = run_in_page(
      "await window.webkit.messageHandlers.wendrixStore.postMessage({subscribe: true, surface: 'notch'});"
      "return JSON.stringify(window.__seen);");
  EXPECT_EQ(resubscribed, json::array());

  create_task_on_loop("Written after subscribing");
  EXPECT_TRUE(wait_in_page(tasks_change_mentioning("Written after subscribing")));
}

// The addresses the web views were asked to navigate to, as each request
// reaches the host's decision (before it is decided), while it lives.
class NavigationRequests {
 public:
  NavigationRequests()
      : signal_(g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW)),
        hook_(g_signal_add_emission_hook(signal_, 0, &NavigationRequests::note, this, nullptr)) {}
  ~NavigationRequests() { g_signal_remove_emission_hook(signal_, hook_); }
  NavigationRequests(const NavigationRequests&) = delete;
  NavigationRequests& operator=(const NavigationRequests&) = delete;

  bool reached(const std::string& uri) const { return std::find(uris_.begin(), uris_.end(), uri) != uris_.end(); }

 private:
  static gboolean note(GSignalInvocationHint*, guint, const GValue* params, gpointer self) {
    if (static_cast<WebKitPolicyDecisionType>(g_value_get_enum(&params[2])) ==
        WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      auto* decision = WEBKIT_NAVIGATION_POLICY_DECISION(g_value_get_object(&params[1]));
      auto* action = webkit_navigation_policy_decision_get_navigation_action(decision);
      static_cast<NavigationRequests*>(self)->uris_.emplace_back(
          webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
    }
    return TRUE;  // stay installed
  }

  guint signal_;
  gulong hook_;
  std::vector<std::string> uris_;
};

TEST_F(PageChannelsTest, APageCanNeitherLeaveTheInterfaceNorOpenWindows) {
  EXPECT_EQ(run_in_page(R"(return JSON.stringify(window.open("https://example.com/") === null);)"), true);

  NavigationRequests requests;
  bool load_started = false;
  const gulong watch = g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer started) {
    if (event == WEBKIT_LOAD_STARTED) *static_cast<bool*>(started) = true;
  }), &load_started);
  // Another host of the interface's own scheme loads in the page's own web
  // process, so a load let through has started once a call made after the
  // decision is answered; an address on the web may load in another process,
  // with no such order.
  for (const char* address : {"wendrix://page@app/index.html", "https://example.com/"}) {
    run_in_page("location.href = " + json(address).dump() + R"(; return "null";)");
    ASSERT_TRUE(iterate_until([&] { return requests.reached(address); })) << address;
    run_in_page(R"(return "null";)");
    EXPECT_FALSE(load_started) << address;
    EXPECT_EQ(std::string(webkit_web_view_get_uri(view)).rfind("wendrix://app/", 0), 0u) << webkit_web_view_get_uri(view);
  }
  g_signal_handler_disconnect(view, watch);
  EXPECT_EQ(run_in_page(R"(return JSON.stringify(location.protocol);)"), "wendrix:");
}

TEST_F(PageChannelsTest, HostCommandsAnswerFromTheCommandTable) {
  const char* shape = "Expected {\"command\": name, \"args\": {…}}";
  const struct {
    const char* message;
    json answer;
  } cases[] = {
      {R"({command: "get_shortcut_action", args: {}})", {{"ok", "quick-task"}}},
      {R"({command: "get_shortcut_action"})", {{"ok", "quick-task"}}},
      {R"({command: "no_such", args: {}})", {{"error", "unknown command \"no_such\""}}},
      {R"({command: "queue_quick_task", args: {}})", {{"error", "queue_quick_task: missing argument \"title\""}}},
      {R"({command: "get_shortcut_action", args: []})",
       {{"error", "get_shortcut_action: the arguments must be a JSON object"}}},
      {R"({args: {}})", {{"error", shape}}},
      {R"({command: 7})", {{"error", shape}}},
      {"null", {{"error", shape}}},
  };
  for (const auto& c : cases) EXPECT_EQ(post("wendrixHost", c.message), c.answer) << c.message;
}

TEST_F(PageChannelsTest, AnOpenerThatTakesItsTimeLeavesTheHostAnswering) {
  // A stand-in for xdg-open, first on PATH: it notes its start, waits for the
  // test's go-ahead (20 s at most) and fails, as an opener that waited for
  // the browser and then lost it would.
  const auto bin = dir.path() / "bin";
  std::filesystem::create_directories(bin);
  const auto started = dir.path() / "opener-started";
  const auto go = dir.path() / "opener-go";
  const auto ended = dir.path() / "opener-ended";
  {
    std::ofstream script(bin / "xdg-open");
    script << "#!/bin/sh\n"
           << "echo \"$1\" > '" << started.string() << "'\n"
           << "i=0; while [ ! -e '" << go.string() << "' ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done\n"
           << "touch '" << ended.string() << "'\n"
           << "exit 3\n";
  }
  std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
  setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);

  run_in_page(
      "window.__opened = undefined;"
      "window.webkit.messageHandlers.wendrixHost.postMessage({command: 'open_external_url', "
      "args: {url: 'https://calendar.google.com/calendar/r'}})"
      ".then((v) => { window.__opened = {ok: v ?? null}; }, (e) => { window.__opened = {error: String(e.message ?? e)}; });"
      "return 'null';");
  EXPECT_TRUE(iterate_until([&] { return std::filesystem::exists(started); }, 30));
  // The main loop answers a page and shows the panel while the opener runs.
  EXPECT_EQ(post("wendrixHost", R"({command: "get_shortcut_action"})"), json({{"ok", "quick-task"}}));
  EXPECT_EQ(post("wendrixHost", R"({command: "show_notch"})"), json({{"ok", nullptr}}));
  EXPECT_FALSE(std::filesystem::exists(ended)) << "the host waited for the opener";
  EXPECT_EQ(run_in_page("return JSON.stringify(window.__opened ?? null);"), nullptr);

  std::ofstream(go) << "go";
  EXPECT_TRUE(wait_in_page("window.__opened !== undefined"));
  EXPECT_EQ(run_in_page("return JSON.stringify(window.__opened);"), json({{"error", "failed to open external URL"}}));
  std::ifstream noted(started);
  std::string argument;
  std::getline(noted, argument);
  EXPECT_EQ(argument, "https://calendar.google.com/calendar/r");
  setenv("PATH", old_path.c_str(), 1);
}

TEST_F(PageChannelsTest, TheSyncTickRunsWhileAWindowIsShownAndNotWhenAllAreHidden) {
  follow_shown_windows(*gtk, *runtime);
  runtime->run_and_wait([&] { workspace.store->set_window_visible(false); });  // as the host starts
  auto tick_runs = [&] {
    bool visible = false;
    runtime->run_and_wait([&] { visible = workspace.store->window_visible(); });
    return visible;
  };
  open_window("quick-task");
  EXPECT_FALSE(tick_runs());

  gtk->order_front_regardless("notch");
  EXPECT_TRUE(iterate_until(tick_runs));
  // Each waits until the platform's own handler of the X event has run (it
  // ran just before the test's); what it reported reaches the store's loop
  // before the next call does.
  auto wait_for_event = [](const std::string& label, const char* signal, const std::function<void()>& cause) {
    bool seen = false;
    GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(view_of_window(label)));
    const gulong watch = g_signal_connect(window, signal, G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer flag) -> gboolean {
      *static_cast<bool*>(flag) = true;
      return FALSE;
    }), &seen);
    cause();
    const bool came = iterate_until([&] { return seen; });
    g_signal_handler_disconnect(window, watch);
    return came;
  };
  ASSERT_TRUE(wait_for_event("quick-task", "map-event", [&] { gtk->order_front_regardless("quick-task"); }));
  ASSERT_TRUE(wait_for_event("notch", "unmap-event", [&] { ASSERT_TRUE(gtk->order_out("notch").ok()); }));
  EXPECT_TRUE(tick_runs()) << "the bar still shows";
  ASSERT_TRUE(gtk->order_out("quick-task").ok());
  EXPECT_TRUE(iterate_until([&] { return !tick_runs(); }));
  gtk->make_key_and_order_front("quick-task");
  EXPECT_TRUE(iterate_until(tick_runs));
  ASSERT_TRUE(gtk->destroy_window("quick-task").ok());
  windows.pop_back();
  EXPECT_FALSE(tick_runs());
}

TEST_F(PageChannelsTest, ASettingWrittenByAPageIsReadBackWithTheOthers) {
  EXPECT_EQ(post("wendrixSettings", R"({key: "wendrix.theme", value: "light"})"), json({{"ok", nullptr}}));
  const json all = post("wendrixSettings", "{}");
  ASSERT_TRUE(all.contains("ok") && all["ok"].is_object()) << all;
  EXPECT_EQ(all["ok"]["wendrix.theme"], "light") << all;
}

TEST_F(PageChannelsTest, SettingsOfTheWrongShapeOrKeyAreRefusedAndNotStored) {
  const char* shape = "Expected {} or {\"key\": text, \"value\": text}";
  const char* prefix = "Setting keys begin with \"wendrix.\"";
  const Refusal cases[] = {
      {R"({key: "other", value: "x"})", prefix},
      {R"({key: "wendrix.", value: "x"})", prefix},
      {R"({key: "wendrix.x"})", shape},
      {R"({key: "wendrix.x", value: 1})", shape},
      {R"({key: "wendrix.x", value: "x", extra: true})", shape},
      {"null", shape},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(post("wendrixSettings", c.message), json({{"error", c.error}})) << c.message;
  }
  std::map<std::string, std::string> stored;
  runtime->run_and_wait([&] { stored = workspace.settings->all(); });
  EXPECT_EQ(stored.count("other"), 0u);
  EXPECT_EQ(stored.count("wendrix.x"), 0u);
  EXPECT_EQ(stored.count("wendrix."), 0u);
}



}  // namespace
}  // namespace wendrix::desktop
