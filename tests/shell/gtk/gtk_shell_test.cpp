/*
 * Drives the shell in a real WebKit webview on its test page and checks, through scripts the test
 * runs there and reports the page sends back, what the page can reach. It covers command answers
 * and error texts, events and listeners, the host memory left after large events, a restart of the
 * web process, navigation kept on the local origin, asset serving, close handling, opening links,
 * the SQL plugin with answers too large to send inline, and the tray as XEmbed icon,
 * StatusNotifierItem or neither. GtkShell::start must run before main_window or script; it
 * installs the report collector on the builder, starts an AppRunner with kGrants and waits for the
 * page's "ready" report.
 */
#include <gdk/gdkbroadway.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <thread>

#include "shell/gtk/app_runner.hpp"
#include "shell/plugins/opener/opener.hpp"
#include "shell/plugins/sql/sql_plugin.hpp"
#include "test_app.hpp"
#include "tests/support/captured_output.hpp"
#include "tests/support/fake_app_handle.hpp"
#include "tests/support/wait_for.hpp"
#include "x_pointer.hpp"

namespace shell {
namespace {

using nlohmann::json;
using testing::wait_for;

// plugin:window|show is left out, so the page sees it refused. is_focused is granted but answered
// as not supported, while is_visible is answered.
const std::vector<std::string> kGrants = {"plugin:event|listen",      "plugin:event|unlisten",
                                          "plugin:window|is_visible", "plugin:window|is_focused",
                                          "plugin:opener|open_url",   "plugin:sql|load",
                                          "plugin:sql|execute",       "plugin:sql|select"};

class GtkShell : public ::testing::Test {
 protected:
  void start(AppBuilder builder = {}, CommandHandler extra = nullptr) {
    // Runs before the builder is moved into the runner, so the reporting command and `extra` are
    // part of what the runner gets.
    reports_.install(builder, std::move(extra));
    runner_ = std::make_unique<gtk::AppRunner>(std::move(builder),
                                               testing::test_context(assets_, kGrants));
    Expected<void> started = runner_->start();
    ASSERT_TRUE(started.has_value()) << started.error();
    // The page sends "ready" once it has loaded, so a missing report means the page never came up.
    ASSERT_TRUE(reports_.wait_for_key("ready").is_string()) << "the test page did not load";
  }

  // Starts the shell with one tray icon of the given picture and the menu "toggle", "quit"; its
  // icon and menu events are noted in icon_events_ and menu_events_.
  void start_with_tray(int width, int height, std::vector<std::uint8_t> rgba) {
    AppBuilder builder;
    // The picture is moved into the setup lambda, which builds the tray when the runner runs
    // setup.
    builder.setup([this, width, height, rgba = std::move(rgba)](App& app) {
      TrayIcon tray;
      tray.picture.width = width;
      tray.picture.height = height;
      tray.picture.rgba = rgba;
      tray.menu = {{"toggle", "表示 / 非表示 ウィンドウ", true}, {"quit", "終了", true}};
      tray.on_icon_event = [this](AppHandle&, const TrayIconEvent& event) {
        icon_events_.push_back(event);
      };
      tray.on_menu_event = [this](AppHandle&, const std::string& id) {
        menu_events_.push_back(id);
      };
      return app.create_tray(std::move(tray));
    });
    start(std::move(builder));
  }

  // A builder whose window listener cancels every close request and hides the window instead.
  static AppBuilder hiding_on_close() {
    AppBuilder builder;
    // Any event other than a close request passes through untouched.
    builder.on_window_event([](Window& window, WindowEvent& event) {
      if (event.kind() != WindowEvent::Kind::kCloseRequested) return;
      // The close is cancelled first and the window then hidden, so the window and its page stay
      // alive.
      event.prevent_close();
      ASSERT_TRUE(window.hide().has_value());
    });
    return builder;
  }

  // Dereferences without a check, so it may only be called after start has created the window
  // "main".
  gtk::WebviewWindow& main_window() { return *runner_->find_window("main"); }
  void script(const std::string& code) { testing::run_script(main_window(), code); }

  testing::TestAssets assets_ = testing::test_page_assets();
  std::vector<TrayIconEvent> icon_events_;
  std::vector<std::string> menu_events_;
  testing::Reports reports_;
  std::unique_ptr<gtk::AppRunner> runner_;
};

TEST_F(GtkShell, PageCallsCommandsAndGetsEveryAnswerOrErrorText) {
  // "later" is answered from a detached thread, and "drop" is moved into a local that is destroyed
  // without an answer. Every other command is left to the router.
  start({}, [](CommandCall& call) {
    if (call.name() == "later") {
      std::thread([moved = std::move(call)] { moved.resolve("from a worker"); }).detach();
      return true;
    }
    if (call.name() == "drop") {
      // The call is destroyed unanswered at the end of this scope, and the page expects the
      // rejection "Command drop was dropped without an answer".
      CommandCall dropped = std::move(call);
      return true;
    }
    return false;
  });
  // The page-side checks: echo drops a key whose value is undefined and returns {} when called
  // with no arguments, and a BigInt argument cannot be serialised, so that call is refused with an
  // error.
  script(R"((async () => {
    const failure = async (cmd, args) => {
      try { await ipc.invoke(cmd, args); return 'resolved'; } catch (e) { return e; }
    };
    const out = {};
    out.echo = await ipc.invoke('echo', { text: 'ü "q" </script>\u2028', n: 5, skip: undefined });
    out.defaultArgs = await ipc.invoke('echo');
    out.later = await ipc.invoke('later');
    out.dropped = await failure('drop');
    out.notFound = await failure('get_current_Port');
    out.refused = await failure('plugin:window|show');
    out.unsupported = await failure('plugin:window|is_focused');
    out.visible = await ipc.invoke('plugin:window|is_visible');
    out.unserialisable = typeof (await failure('echo', { big: 1n }));
    report({ commands: out });
  })())");
  const json out = reports_.wait_for_key("commands");
  ASSERT_TRUE(out.is_object()) << "no answer from the page";
  // The quotes, "</script>" and U+2028 come back unchanged, and the key `skip` is absent.
  EXPECT_EQ(out["echo"], (json{{"text", "ü \"q\" </script>\u2028"}, {"n", 5}}));
  EXPECT_EQ(out["defaultArgs"], json::object());
  EXPECT_EQ(out["later"], "from a worker");
  EXPECT_EQ(out["dropped"], "Command drop was dropped without an answer");
  EXPECT_EQ(out["notFound"], "Command get_current_Port not found");
  EXPECT_EQ(out["refused"], "Command plugin:window|show not allowed by ACL");
  EXPECT_NE(out["unsupported"].get<std::string>().find("not supported"), std::string::npos);
  // false, because the window was never shown.
  EXPECT_EQ(out["visible"], false);
  // The failure for the unserialisable argument reaches the page as a string, so the page still
  // gets error text.
  EXPECT_EQ(out["unserialisable"], "string");
}

TEST_F(GtkShell, ListenerReceivesHeldAndEmittedEventsInOrderUntilUnlisten) {
  AppBuilder builder;
  // Runs in setup, before the page exists. With hold_until_listened the event waits for the first
  // listener to register.
  builder.setup([](App& app) {
    // Emitted before the page listens: held for its first listener.
    return app.handle()->emit_with_options("new-clip", R"({"text":"held","url":"u0"})",
                                           EmitOptions{.hold_until_listened = true, .limits = {}});
  });
  start(std::move(builder));
  // Registers two listeners for "new-clip". The first collects events and reports them once it has
  // three; the second is made by transformCallback with true and counts its calls.
  script(R"((async () => {
    window.received = [];
    window.handler = ipc.transformCallback((event) => {
      window.received.push(event);
      if (window.received.length === 3) report({ events: window.received });
    });
    window.eventId = await ipc.invoke('plugin:event|listen',
        { event: 'new-clip', target: { kind: 'Any' }, handler: window.handler });
    window.onceCalls = 0;
    const once = ipc.transformCallback(() => { window.onceCalls += 1; }, true);
    await ipc.invoke('plugin:event|listen', { event: 'new-clip', target: { kind: 'Any' }, handler: once });
    report({ listening: window.eventId });
  })())");
  const json id = reports_.wait_for_key("listening");
  ASSERT_TRUE(id.is_number()) << id;

  const std::string tricky =
      R"({"text":"a \"quote\" </script> ');alert(1)//\u2028 ✏️","url":"u1"})";
  // Emits from another thread. A name with a space is refused, so it adds no event.
  std::thread([app = runner_->handle(), tricky] {
    ASSERT_TRUE(app->emit("new-clip", tricky).has_value());
    ASSERT_TRUE(app->emit("new-clip", R"({"text":"last","url":"u2"})").has_value());
    EXPECT_FALSE(app->emit("bad name", "{}").has_value());
  }).join();

  const json events = reports_.wait_for_key("events");
  ASSERT_EQ(events.size(), 3u) << events;
  EXPECT_EQ(events[0]["payload"]["text"], "held");
  // The payload with quotes, "</script>", a quote-and-parenthesis sequence and U+2028 reaches the
  // page exactly as parsed from the emitted text.
  EXPECT_EQ(events[1]["payload"], json::parse(tricky));
  EXPECT_EQ(events[2]["payload"]["url"], "u2");
  for (const auto& event : events) {
    EXPECT_EQ(event["event"], "new-clip");
    // Every event carries the id that the first listen call returned.
    EXPECT_EQ(event["id"], id);
  }

  script(R"((async () => {
    await ipc.invoke('plugin:event|unlisten',
        { event: 'new-clip', eventId: window.eventId });
    report({ unlistened: true });
  })())");
  ASSERT_TRUE(reports_.wait_for_key("unlistened").is_boolean());
  // Emitted after unlisten, so the first listener's count must stay at 3.
  ASSERT_TRUE(runner_->handle()->emit("new-clip", R"({"text":"after","url":"u3"})").has_value());
  script("report({ count: window.received.length, onceCalls: window.onceCalls });");
  EXPECT_EQ(reports_.wait_for_key("count"), 3);
  // Registered after the held event went to the first listener; called for the next one only.
  EXPECT_EQ(reports_.wait_for_key("onceCalls"), 1);
}

// The bytes the C library's allocator has handed out and not had back, over all its arenas.
std::int64_t bytes_in_use() {
  // glibc's counters: uordblks counts bytes in use in the heap arenas and hblkhd bytes in
  // separately mapped blocks, so large buffers are counted too.
  const struct mallinfo2 info = mallinfo2();
  return static_cast<std::int64_t>(info.uordblks + info.hblkhd);
}

TEST_F(GtkShell, EventsThePageHasReceivedLeaveNoCopyOfTheirPayloadInTheHost) {
  // 16 events of 4 MiB (4194304 bytes) each, 64 MiB in all; the check allows growth below one
  // event's size.
  constexpr std::int64_t kEvents = 16;
  constexpr std::int64_t kSize = 4 * 1024 * 1024;
  start();
  // window.expected is set before the script runs, so the handler reports once it has seen all 16
  // events.
  script("window.expected = " + std::to_string(kEvents) + ";" + R"((async () => {
    let count = 0;
    let length = 0;
    const handler = ipc.transformCallback((event) => {
      count += 1;
      length += event.payload.length;
      if (count === window.expected) report({ received: { count, length } });
    });
    await ipc.invoke('plugin:event|listen', { event: 'large', target: { kind: 'Any' }, handler });
    report({ listening: true });
  })())");
  ASSERT_TRUE(reports_.wait_for_key("listening").is_boolean());

  // A JSON string literal of kSize x's in quotes, so event.payload.length on the page is kSize and
  // the reported total is 16 × 4194304 = 67108864.
  const std::string payload = '"' + std::string(kSize, 'x') + '"';
  // Measured after the listener is in place and the payload has been built, so neither of them
  // counts as growth.
  const std::int64_t before = bytes_in_use();
  for (int i = 0; i < kEvents; ++i) ASSERT_TRUE(runner_->handle()->emit("large", payload));
  const json received = reports_.wait_for_key("received");
  ASSERT_TRUE(received.is_object()) << "the page did not receive every event";
  EXPECT_EQ(received["length"], kEvents * kSize);
  // Each event is copied several times on its way to the page; once it is there, not one of the
  // copies may stay (one kept per event would be the whole of what was sent).
  EXPECT_LT(bytes_in_use() - before, kSize);
}

TEST_F(GtkShell, APageWhoseWebProcessEndsIsLoadedAgainWithoutTheOldListenersAndCalls) {
  // Counts kPageReplaced for "main". The first load already counts 1, and the restarted page makes
  // it 2.
  int replaced = 0;
  std::shared_ptr<CommandCall> held;
  AppBuilder builder;
  builder.on_window_event([&](Window& window, WindowEvent& event) {
    if (event.kind() == WindowEvent::Kind::kPageReplaced && window.label() == "main") ++replaced;
  });
  start(std::move(builder), [&](CommandCall& call) {
    if (call.name() != "hold") return false;
    // The call is moved into a shared_ptr, so it outlives the handler and can still be answered
    // after the page is gone.
    held = std::make_shared<CommandCall>(std::move(call));
    return true;
  });
  const auto listen = R"((async () => {
    const handler = ipc.transformCallback((event) => report({ event: event.payload }));
    await ipc.invoke('plugin:event|listen', { event: 'e', target: { kind: 'Any' }, handler });
    report({ listening: true });
  })())";
  script(listen);
  ASSERT_TRUE(reports_.wait_for_key("listening").is_boolean());
  script("ipc.invoke('hold');");
  ASSERT_TRUE(wait_for([&] { return held != nullptr; }));
  EXPECT_EQ(replaced, 1);

  // Only reports that arrive after this index count, so the first load's "ready" is not counted
  // again.
  const std::size_t reports_before = reports_.all().size();
  // Ends the page's web process. The shell must load the page again and drop the old page's
  // listeners and pending calls.
  webkit_web_view_terminate_web_process(main_window().web_view());
  ASSERT_TRUE(wait_for([&] {
    auto all = reports_.all();
    // Exactly one new "ready" report, so the page was loaded once more and only once.
    return std::count_if(all.begin() + reports_before, all.end(),
                         [](const json& r) { return r.contains("ready"); }) == 1;
  })) << "the page was not loaded again";
  EXPECT_EQ(replaced, 2);
  // Its call was rejected when the process ended; a late answer reaches nothing.
  held->resolve("late");

  // The dead page's listener is gone, so an event is held for the new page's first listener.
  ASSERT_TRUE(runner_->handle()
                  ->emit_with_options("e", R"("for the new page")",
                                      EmitOptions{.hold_until_listened = true, .limits = {}})
                  .has_value());
  script(listen);
  EXPECT_EQ(reports_.wait_for_key("event"), "for the new page");
}

// Counts the connections that reach a loopback port.
class LoopbackListener {
 public:
  LoopbackListener() {
    service_ = g_socket_service_new();
    GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    GSocketAddress* address = g_inet_socket_address_new(loopback, 0);
    GSocketAddress* bound = nullptr;
    g_socket_listener_add_address(G_SOCKET_LISTENER(service_), address, G_SOCKET_TYPE_STREAM,
                                  G_SOCKET_PROTOCOL_TCP, nullptr, &bound, nullptr);
    port_ = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
    g_object_unref(bound);
    g_object_unref(address);
    g_object_unref(loopback);
    g_signal_connect(service_, "incoming",
                     G_CALLBACK(+[](GSocketService*, GSocketConnection*, GObject*, gpointer data) {
                       ++*static_cast<int*>(data);
                       return FALSE;
                     }),
                     &connections_);
    g_socket_service_start(service_);
  }
  ~LoopbackListener() {
    g_socket_service_stop(service_);
    // Closing the listener as well as stopping the service releases the port.
    g_socket_listener_close(G_SOCKET_LISTENER(service_));
    g_object_unref(service_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/page.html"; }
  int connections() const { return connections_; }

 private:
  GSocketService* service_;
  guint16 port_ = 0;
  int connections_ = 0;
};

TEST_F(GtkShell, NoFrameLeavesTheLocalOriginAndNoSecondViewOpens) {
  LoopbackListener remote;
  start();
  // Counted before the script, so a new window opened by the page would show up as a higher count.
  const guint toplevels = g_list_length(gtk_window_list_toplevels());
  // Makes four attempts to leave the page: an iframe on the remote URL, a click on the link
  // "blank", window.open and a change of location.href. The wait needs at least three refused
  // navigations.
  script("const frame = document.createElement('iframe'); frame.src = '" + remote.url() +
         "'; document.body.appendChild(frame);"
         "document.getElementById('blank').click();"
         "window.open('" +
         remote.url() +
         "');"
         "location.href = '" +
         remote.url() + "';");
  ASSERT_TRUE(wait_for([&] { return main_window().refused_navigations() >= 3; }))
      << main_window().refused_navigations();

  script("report({ stillHere: location.href, bridge: typeof window.ipc });");
  const json still = reports_.wait_for_key("stillHere");
  EXPECT_EQ(still, "shelltest://localhost/index.html");
  // Zero connections: every attempt was refused before a request reached the port.
  EXPECT_EQ(remote.connections(), 0);
  // No new toplevel window was opened.
  EXPECT_EQ(g_list_length(gtk_window_list_toplevels()), toplevels);
}

TEST_F(GtkShell, AssetsAreServedWithTheirTypesAndMissingKeysAnswer404) {
  start();
  // Relative paths resolve against the page's origin and are served from the test assets.
  script(R"((async () => {
    const data = await fetch('/data.json');
    const missing = await fetch('/assets/missing.js');
    report({ assets: {
      status: data.status, type: data.headers.get('content-type'), body: await data.json(),
      missing: missing.status,
    } });
  })())");
  const json assets = reports_.wait_for_key("assets");
  EXPECT_EQ(assets["status"], 200);
  // The content type follows from the asset's extension.
  EXPECT_EQ(assets["type"], "application/json");
  EXPECT_EQ(assets["body"], (json{{"served", true}}));
  // A path with no asset answers 404.
  EXPECT_EQ(assets["missing"], 404);
}

TEST_F(GtkShell, CloseRequestThatTheListenerCancelsOnlyHidesTheWindow) {
  start(hiding_on_close());
  std::shared_ptr<Window> window = runner_->handle()->get_window("main");
  ASSERT_TRUE(window);
  EXPECT_EQ(window->title(), "Shell test");
  // The window starts hidden.
  EXPECT_EQ(window->is_visible(), false);
  // Shown and focused from another thread. Visibility is then polled rather than read right after
  // join.
  std::thread([window] {
    ASSERT_TRUE(window->show().has_value());
    ASSERT_TRUE(window->set_focus().has_value());
  }).join();
  ASSERT_TRUE(wait_for([&] { return window->is_visible() == true; }));

  // Sends a close request, which the listener from hiding_on_close cancels before hiding the
  // window.
  gtk_window_close(main_window().gtk_window());
  ASSERT_TRUE(wait_for([&] { return window->is_visible() == false; }));
  // The window still exists and its page still answers commands after the cancelled close.
  ASSERT_NE(runner_->find_window("main"), nullptr);
  script("ipc.invoke('echo', { alive: true }).then(report);");
  EXPECT_EQ(reports_.wait_for_key("alive"), true);
}

// GTK drops a close request for a window while a grab is held in its window group by another
// window, as an open popup menu (the tray's) holds one.
TEST_F(GtkShell, AGrabHeldByAnotherWindowDoesNotSwallowTheCloseRequest) {
  start(hiding_on_close());
  std::shared_ptr<Window> window = runner_->handle()->get_window("main");
  ASSERT_TRUE(window);
  std::thread([window] { ASSERT_TRUE(window->show().has_value()); }).join();
  ASSERT_TRUE(wait_for([&] { return window->is_visible() == true; }));

  // A popup window holding a grab in the same window group, like an open tray menu.
  GtkWidget* popup = gtk_window_new(GTK_WINDOW_POPUP);
  gtk_widget_show(popup);
  gtk_grab_add(popup);
  gtk_window_close(main_window().gtk_window());
  // The close request still reaches the listener and hides the window while the grab is held.
  EXPECT_TRUE(wait_for([&] { return window->is_visible() == false; }));
  gtk_grab_remove(popup);
  gtk_widget_destroy(popup);
}

TEST_F(GtkShell, LinkClicksForANewWindowGoToTheDefaultHandler) {
  std::vector<std::string> launched;
  AppBuilder builder;
  // The launcher lambda records each URL instead of opening it and reports success.
  builder.plugin(std::make_shared<opener::OpenerPlugin>(
      opener::OpenerOptions{.handle_link_clicks = true}, [&](const std::string& url) {
        launched.push_back(url);
        return Expected<void>{};
      }));
  start(std::move(builder));
  script(R"(
    const click = (id, init) => document.getElementById(id).dispatchEvent(
        new MouseEvent('click', { bubbles: true, cancelable: true, composed: true, ...init }));
    click('blank', {});
    click('plain', { ctrlKey: true });
    click('plain', { button: 1 });
    click('blank', { altKey: true });
    click('file', {});
    ipc.invoke('plugin:opener|open_url', { url: 'file:///etc/hostname' })
        .catch((error) => report({ openerRefusal: error }));
  )");
  // open_url refuses a file: URL with this exact message.
  EXPECT_EQ(reports_.wait_for_key("openerRefusal"), "Not allowed to open url file:///etc/hostname");
  EXPECT_EQ(launched, (std::vector<std::string>{"https://example.invalid/blank",
                                                "https://example.invalid/plain"}));
}

TEST_F(GtkShell, SqlPluginKeepsItsFileInTheConfigFolderAndRowsInColumnOrder) {
  AppBuilder builder;
  // load, execute and select are all in kGrants, so the page can use the plugin.
  builder.plugin(sql::make_sql_plugin());
  start(std::move(builder));
  // Creates a table with columns not in alphabetical order, inserts a row, selects with COUNT(*)
  // and tries a database path with "..".
  script(R"((async () => {
    const db = await ipc.invoke('plugin:sql|load', { db: 'sqlite:clips.db' });
    await ipc.invoke('plugin:sql|execute', { db,
        query: 'CREATE TABLE t (zeta TEXT, alpha INTEGER, mid REAL)', values: [] });
    const written = await ipc.invoke('plugin:sql|execute', { db,
        query: 'INSERT INTO t VALUES ($1, $2, $3)', values: ['z', 7, null] });
    const answer = await ipc.invoke('plugin:sql|select', { db,
        query: 'SELECT zeta, alpha, mid, COUNT(*) AS count FROM t', values: [] });
    let refused;
    try { await ipc.invoke('plugin:sql|load', { db: 'sqlite:../escape.db' }); }
    catch (e) { refused = typeof e; }
    report({ sql: { db, written, answer, refused } });
  })())");
  const json sql = reports_.wait_for_key("sql");
  ASSERT_TRUE(sql.is_object()) << "no answer from the page";
  EXPECT_EQ(sql["db"], "sqlite:clips.db");
  // execute answers with a pair; one insert into an empty table gives [1, 1].
  EXPECT_EQ(sql["written"], json::array({1, 1}));
  EXPECT_EQ(sql["answer"], json::parse(R"({"columns":["zeta","alpha","mid","count"],)"
                                       R"("rows":[["z",7,null,1]]})"));
  // The path outside the config folder is refused with error text.
  EXPECT_EQ(sql["refused"], "string");
  // The database named "sqlite:clips.db" is a file of that name in the runner's config folder.
  EXPECT_TRUE(std::filesystem::exists(runner_->config_dir() / "clips.db")) << runner_->config_dir();
}

TEST_F(GtkShell, ALargeAnswerIsFetchedOnceByItsPageAndEqualsTheSameRowsSentInline) {
  AppBuilder builder;
  builder.plugin(sql::make_sql_plugin());
  start(std::move(builder));
  // The same rows, first small enough to come inside the reply, then with a long text that
  // makes the answer one the page fetches.
  script(R"((async () => {
    const fetched = [];
    const fetchOfPage = window.fetch;
    window.fetch = (url, init) => { fetched.push(String(url)); return fetchOfPage(url, init); };
    const db = await ipc.invoke('plugin:sql|load', { db: 'sqlite:clips.db' });
    const run = (query, values = []) => ipc.invoke('plugin:sql|execute', { db, query, values });
    await run('CREATE TABLE c (id INTEGER PRIMARY KEY, text TEXT, remark TEXT)');
    await run('INSERT INTO c (text, remark) VALUES ($1, $2)', ['', null]);
    await run('INSERT INTO c (text, remark) VALUES ($1, $2)', ['😀 𠮷 "\n\u0001', '']);
    const select = () => ipc.invoke('plugin:sql|select', { db,
        query: 'SELECT id, text, remark FROM c ORDER BY id DESC', values: [] });
    const inline = await select();
    const inlineFetches = fetched.length;
    const long = 'あ😀'.repeat(40000);
    await run('INSERT INTO c (text, remark) VALUES ($1, $2)', [long, long]);
    const large = await select();
    const again = await fetchOfPage(fetched[0]);
    report({ large: {
      inlineFetches, fetches: fetched.length, again: again.status,
      longKept: large.rows[0][1] === long && large.rows[0][2] === long,
      rest: JSON.stringify(large.rows.slice(1)) === JSON.stringify(inline.rows),
      columns: large.columns, inline: inline.rows } });
  })())");
  const json large = reports_.wait_for_key("large");
  ASSERT_TRUE(large.is_object()) << "no answer from the page";
  // The small select came inside the reply, with no fetch.
  EXPECT_EQ(large["inlineFetches"], 0);
  EXPECT_EQ(large["fetches"], 1);
  // One fetch in all: the large answer was fetched once.
  EXPECT_EQ(large["again"], 404) << "an answer is served once";
  EXPECT_EQ(large["longKept"], true);
  EXPECT_EQ(large["rest"], true);
  EXPECT_EQ(large["columns"], json::array({"id", "text", "remark"}));
  // Rows in descending id order. The empty string and null stay distinct, and emoji, a CJK
  // extension character, a quote, a newline and U+0001 all survive.
  EXPECT_EQ(large["inline"], json::parse(R"([[2,"😀 𠮷 \"\n\u0001",""],[1,"",null]])"));
}

TEST_F(GtkShell, TrayIconEmbedsAndALeftReleaseReachesTheIconHandlerAndOpensTheMenu) {
  // 16 × 16 pixels of four bytes each, 1024 bytes with every byte 0xff.
  start_with_tray(16, 16, std::vector<std::uint8_t>(16 * 16 * 4, 0xff));
  ASSERT_EQ(runner_->trays().size(), 1u);
  const gtk::TrayIconHost& tray = *runner_->trays().front();
  // The icon is embedded and has a screen position before it is clicked.
  ASSERT_TRUE(wait_for([&] { return tray.embedded() && tray.geometry().has_value(); }))
      << "the tray icon did not embed";

  // A real click of the X server's pointer on the middle of the icon.
  const GdkRectangle area = *tray.geometry();
  // Clicks with button 1 in the middle of the icon's screen rectangle.
  testing::click_at(area.x + area.width / 2, area.y + area.height / 2, 1);
  // Waits for a left-button release among the icon events.
  ASSERT_TRUE(wait_for([&] {
    for (const auto& event : icon_events_) {
      if (event.button == TrayIconEvent::Button::kLeft &&
          event.state == TrayIconEvent::ButtonState::kUp) {
        return true;
      }
    }
    return false;
  })) << icon_events_.size()
      << " icon events";
  // The press arrives before the release.
  EXPECT_EQ(icon_events_.front().state, TrayIconEvent::ButtonState::kDown);
  // The left release opens the tray menu.
  ASSERT_TRUE(wait_for([&] { return gtk_widget_get_visible(GTK_WIDGET(tray.menu())); }));

  GList* items = gtk_container_get_children(GTK_CONTAINER(tray.menu()));
  ASSERT_EQ(g_list_length(items), 2u);
  EXPECT_STREQ(gtk_menu_item_get_label(GTK_MENU_ITEM(items->data)), "表示 / 非表示 ウィンドウ");
  // Activating the second item reports its id, "quit".
  gtk_menu_item_activate(GTK_MENU_ITEM(g_list_nth_data(items, 1)));
  g_list_free(items);
  // Closes the menu so it does not hold its grab after the test.
  gtk_menu_popdown(tray.menu());
  EXPECT_EQ(menu_events_, std::vector<std::string>{"quit"});
}

// The tests' own session bus client, apart from the application's connection, whose calls are
// answered while the test runs the main context.
class BusClient {
 public:
  BusClient() {
    // A connection of its own to the session bus, which authenticates as a client and registers
    // with the bus as any bus client does.
    char* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    connection_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(address);
  }
  ~BusClient() {
    if (connection_ != nullptr) g_object_unref(connection_);
  }

  // The reply of a method call, or null after an error; the caller owns it.
  GVariant* call(const std::string& name, const std::string& path, const char* interface,
                 const char* method, GVariant* parameters) {
    struct Pending {
      bool done = false;
      GVariant* reply = nullptr;
    } pending;
    // Asynchronous call with a 5000 ms timeout; the callback stores the reply, or null when the
    // call fails, since no GError is asked for.
    g_dbus_connection_call(
        connection_, name.c_str(), path.c_str(), interface, method, parameters, nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          auto* pending = static_cast<Pending*>(data);
          pending->reply =
              g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
          pending->done = true;
        },
        &pending);
    wait_for([&] { return pending.done; });
    return pending.reply;
  }

  GVariant* property(const std::string& name, const std::string& path, const char* interface,
                     const char* property) {
    // Properties.Get answers a tuple holding one variant, which is unwrapped here.
    GVariant* reply = call(name, path, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", interface, property));
    if (reply == nullptr) return nullptr;
    GVariant* value = nullptr;
    // The extracted value is a new reference for the caller. Only the reply tuple is dropped.
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return value;
  }

 private:
  GDBusConnection* connection_ = nullptr;
};

// The tests' StatusNotifierWatcher, a process of its own on the session bus.
class Watcher {
 public:
  Watcher() {
    // Starts the watcher program with its standard output on a pipe. Its first line must be
    // "ready".
    process_ = g_subprocess_new(G_SUBPROCESS_FLAGS_STDOUT_PIPE, nullptr, SNI_WATCHER, nullptr);
    lines_ = g_data_input_stream_new(g_subprocess_get_stdout_pipe(process_));
    char* first = g_data_input_stream_read_line_utf8(lines_, nullptr, nullptr, nullptr);
    ready_ = first != nullptr && std::string_view(first) == "ready";
    g_free(first);
  }
  ~Watcher() { stop(); }
  bool ready() const { return ready_; }
  void stop() {
    if (process_ == nullptr) return;
    // Waits for the process to end after SIGTERM, so its bus name has gone before the test goes
    // on.
    g_subprocess_send_signal(process_, SIGTERM);
    g_subprocess_wait(process_, nullptr, nullptr);
    g_clear_object(&lines_);
    g_clear_object(&process_);
  }

 private:
  GSubprocess* process_ = nullptr;
  GDataInputStream* lines_ = nullptr;  // its later lines are not read, but the pipe stays open
  bool ready_ = false;
};

TEST_F(GtkShell, TrayIsAStatusNotifierItemWhileAWatcherHoldsItAndTheXEmbedIconOtherwise) {
  // A 2 × 1 picture: two pixels of four RGBA bytes each.
  start_with_tray(2, 1, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88});
  const gtk::TrayIconHost& tray = *runner_->trays().front();
  // With no watcher on the bus, the tray shows the XEmbed icon.
  ASSERT_TRUE(wait_for([&] { return tray.embedded(); })) << "no watcher: the XEmbed icon";
  EXPECT_FALSE(tray.registered());

  auto watcher = std::make_unique<Watcher>();
  ASSERT_TRUE(watcher->ready());
  // A watcher that appears later takes the item, and the XEmbed icon goes.
  ASSERT_TRUE(wait_for([&] { return tray.registered() && !tray.embedded(); }))
      << "the item registers with a watcher that appears, and the XEmbed icon goes";

  BusClient bus;
  g_autoptr(GVariant) items =
      bus.property(gtk::StatusNotifierItem::kWatcherName, "/StatusNotifierWatcher",
                   gtk::StatusNotifierItem::kWatcherName, "RegisteredStatusNotifierItems");
  ASSERT_NE(items, nullptr);
  // The watcher holds exactly one item, the shell's.
  ASSERT_EQ(g_variant_n_children(items), 1u);
  const char* first_item = nullptr;
  g_variant_get_child(items, 0, "&s", &first_item);
  const std::string item = first_item;
  // The item's bus name begins with this prefix.
  EXPECT_TRUE(item.starts_with("org.kde.StatusNotifierItem-")) << item;

  const auto text = [&](const char* name) {
    g_autoptr(GVariant) value =
        bus.property(item, "/StatusNotifierItem", "org.kde.StatusNotifierItem", name);
    if (value == nullptr) return std::string("<none>");
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ||
        g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)) {
      return std::string(g_variant_get_string(value, nullptr));
    }
    g_autofree char* printed = g_variant_print(value, FALSE);
    return std::string(printed);
  };
  EXPECT_EQ(text("Id"), "org.example.shelltest");
  EXPECT_EQ(text("Title"), "") << "hosts show the title as the tooltip";
  EXPECT_EQ(text("IconThemePath"), "");
  EXPECT_EQ(text("Status"), "Active");
  EXPECT_EQ(text("ItemIsMenu"), "false");
  EXPECT_EQ(text("ToolTip"), "('', [], '', '')");
  // ARGB32 in network byte order.
  EXPECT_EQ(text("IconPixmap"), "[(2, 1, [0x44, 0x11, 0x22, 0x33, 0x88, 0x55, 0x66, 0x77])]");
  const std::string menu = text("Menu");
  EXPECT_EQ(menu, gtk::StatusNotifierItem::kMenuPath);

  // The host's left click.
  GVariant* reply = bus.call(item, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                             g_variant_new("(ii)", 10, 10));
  ASSERT_NE(reply, nullptr);
  g_variant_unref(reply);
  ASSERT_EQ(icon_events_.size(), 1u);
  EXPECT_EQ(icon_events_[0].kind, TrayIconEvent::Kind::kClick);
  EXPECT_EQ(icon_events_[0].button, TrayIconEvent::Button::kLeft);
  EXPECT_EQ(icon_events_[0].state, TrayIconEvent::ButtonState::kUp);

  // The exported menu: the same items, each clicked through the menu protocol.
  g_autoptr(GVariant) layout =
      bus.call(item, menu, "com.canonical.dbusmenu", "GetLayout",
               g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
  ASSERT_NE(layout, nullptr);
  g_autoptr(GVariant) root = g_variant_get_child_value(layout, 1);
  g_autoptr(GVariant) children = g_variant_get_child_value(root, 2);
  std::vector<std::pair<int, std::string>> entries;
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    g_autoptr(GVariant) boxed = g_variant_get_child_value(children, i);
    g_autoptr(GVariant) child = g_variant_get_variant(boxed);
    gint32 id = 0;
    g_autoptr(GVariant) properties = nullptr;
    g_variant_get(child, "(i@a{sv}av)", &id, &properties, nullptr);
    const char* label = "";
    // An item with no label keeps "".
    g_variant_lookup(properties, "label", "&s", &label);
    entries.emplace_back(id, label);
  }
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].second, "表示 / 非表示 ウィンドウ");
  EXPECT_EQ(entries[1].second, "終了");
  // Clicked in reverse order, so "quit" before "toggle" shows that each id leads to its own item.
  for (const auto& [id, label] : {entries[1], entries[0]}) {
    reply = bus.call(item, menu, "com.canonical.dbusmenu", "Event",
                     g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
    ASSERT_NE(reply, nullptr) << label;
    g_variant_unref(reply);
  }
  EXPECT_TRUE(wait_for([&] { return menu_events_.size() == 2; }));
  EXPECT_EQ(menu_events_, (std::vector<std::string>{"quit", "toggle"}));

  // Once the watcher is gone the tray falls back to XEmbed, and it registers again with the next
  // watcher.
  watcher->stop();
  ASSERT_TRUE(wait_for([&] { return !tray.registered() && tray.embedded(); }))
      << "the XEmbed icon comes back when the watcher goes";
  watcher = std::make_unique<Watcher>();
  ASSERT_TRUE(wait_for([&] { return tray.registered() && !tray.embedded(); }))
      << "and the item registers again with the next watcher";
}

// Makes a tray on GTK's Broadway display, a display that is not X11 (as a Wayland one is not),
// with no watcher on the session bus; answers 0 when it said once that there is no tray and
// GTK complained of nothing. Runs in a process of its own: the display is GTK's first.
int tray_without_x11_or_watcher() {
  // broadwayd's socket goes in the user's runtime folder, and the display is :7.
  const std::string http_socket = std::string(g_get_user_runtime_dir()) + "/broadway-http";
  g_autoptr(GSubprocessLauncher) launcher = g_subprocess_launcher_new(static_cast<GSubprocessFlags>(
      G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_MERGE));
  // PR_SET_PDEATHSIG kills the daemon if this process dies first.
  g_subprocess_launcher_set_child_setup(
      launcher, [](gpointer) { prctl(PR_SET_PDEATHSIG, SIGKILL); }, nullptr, nullptr);
  g_autoptr(GError) error = nullptr;
  g_autoptr(GSubprocess) daemon = g_subprocess_launcher_spawn(
      launcher, &error, "broadwayd", "--unixsocket", http_socket.c_str(), ":7", nullptr);
  if (daemon == nullptr) {
    std::fprintf(stderr, "broadwayd (libgtk-3-bin) did not start: %s\n", error->message);
    return 2;
  }
  g_autoptr(GDataInputStream) lines = g_data_input_stream_new(g_subprocess_get_stdout_pipe(daemon));
  g_autofree char* first = g_data_input_stream_read_line_utf8(lines, nullptr, nullptr, nullptr);
  // The daemon's first line must begin with "Listening on".
  if (first == nullptr || !std::string_view(first).starts_with("Listening on")) {
    std::fprintf(stderr, "broadwayd said: %s\n", first == nullptr ? "nothing" : first);
    return 3;
  }
  // Set before gtk_init, so GDK opens the Broadway display and not X11.
  g_setenv("GDK_BACKEND", "broadway", TRUE);
  g_setenv("BROADWAY_DISPLAY", ":7", TRUE);
  // The daemon says where it listens before it does.
  if (!testing_support::wait_for([] { return gtk_init_check(nullptr, nullptr); }) ||
      !GDK_IS_BROADWAY_DISPLAY(gdk_display_get_default())) {
    std::fprintf(stderr, "no Broadway display\n");
    return 4;
  }

  std::string said;
  {
    // Captures everything written to standard error while the tray is made and destroyed.
    testing_support::CapturedOutput captured(STDERR_FILENO);
    const std::uint8_t pixel[] = {0, 0, 0, 255};
    TrayIcon tray;
    tray.picture = {pixel, 1, 1};
    tray.menu = {{"quit", "終了", true}};
    // A FakeAppHandle serves as the tray's application handle.
    auto host = gtk::TrayIconHost::create(std::move(tray),
                                          std::make_shared<testing_support::FakeAppHandle>(),
                                          "org.example.shelltest");
    if (!host) return 5;
    // The session bus answers whether a watcher is there.
    wait_for([] { return false; }, std::chrono::milliseconds(500));
    if ((*host)->embedded() || (*host)->registered()) return 6;
    // Destroyed inside the capture, so anything it writes on the way out is counted too.
    host->reset();
    said = captured.text();
  }
  g_subprocess_force_exit(daemon);
  g_subprocess_wait(daemon, nullptr, nullptr);

  const std::string line =
      "the tray icon cannot be shown: no StatusNotifierWatcher on the session bus and no XEmbed "
      "notification area on the display\n";
  // Only this single line passes; a repeat of it or any warning from GTK gives 1.
  if (said == line) return 0;
  std::fprintf(stderr, "said on standard error:\n%s", said.c_str());
  return 1;
}

TEST(GtkShellTray, OnADisplayThatIsNotX11AndWithNoWatcherTheTraySaysOnceThatItHasNone) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Codes 2 to 6 show which step failed, and only 0 passes.
  EXPECT_EXIT(_exit(tray_without_x11_or_watcher()), ::testing::ExitedWithCode(0), "");
}

// Runs the shell on its test page with `setup` as gtk::run does in a program, which ends the
// process; for death tests.
void run_with_setup(std::function<Expected<void>(App&)> setup) {
  // Setup runs inside gtk::run, which ends the process itself.
  testing::TestAssets assets = testing::test_page_assets();
  AppBuilder builder;
  builder.setup(std::move(setup));
  gtk::run(std::move(builder), testing::test_context(assets, kGrants));
}

TEST(GtkShellRun, ExitFromAnyThreadEndsTheProcessWithItsCode) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(run_with_setup([](App& app) {
                // Exits from a detached thread while the loop runs, with code 7.
                std::thread([handle = app.handle()] { handle->exit(7); }).detach();
                return Expected<void>{};
              }),
              ::testing::ExitedWithCode(7), "");
}

TEST(GtkShellRun, QuitFromTheTrayMenuEndsTheLoopWithItsCode) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  testing::TestAssets assets = testing::test_page_assets();
  EXPECT_EXIT(
      {
        AppBuilder builder;
        builder.setup([](App& app) {
          const std::uint8_t pixel[] = {0, 0, 0, 255};
          TrayIcon tray;
          tray.picture = {pixel, 1, 1};
          tray.menu = {{"quit", "終了", true}};
          tray.on_menu_event = [](AppHandle& handle, const std::string&) { handle.exit(0); };
          return app.create_tray(std::move(tray));
        });
        gtk::AppRunner runner(std::move(builder), testing::test_context(assets, kGrants));
        if (!runner.start().has_value()) _exit(50);
        GList* items = gtk_container_get_children(GTK_CONTAINER(runner.trays().front()->menu()));
        gtk_menu_item_activate(GTK_MENU_ITEM(items->data));
        g_list_free(items);
        const int code = runner.run();
        _exit(runner.trays().empty() ? code : 51);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(GtkShellRun, FailingSetupEndsTheProcessWith101AndAMessage) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(run_with_setup([](App& app) {
                // A tray without a picture makes create_tray fail, so setup fails with that error.
                TrayIcon broken;  // no picture
                return app.create_tray(std::move(broken));
              }),
              ::testing::ExitedWithCode(101), "setup hook failed: the tray icon's picture");
}

}  // namespace
}  // namespace shell
