/*
 * Drives the shell's webview end to end from both sides: scripts in the page call commands and
 * listen for events through the ipc bridge and send results back with report, while the host
 * resolves, drops or holds calls and emits events, often from other threads. Each test starts the
 * fixture's application, runs script in the main window, and waits on reports_ for the key that
 * script sends. Further tests cover what memory event payloads leave behind, reloading after the
 * web process ends, refused navigations to a loopback port, asset serving, and close requests that
 * only hide the window.
 */
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "gtk_shell_fixture.hpp"

namespace shell {
namespace {

using nlohmann::json;
using testing::GtkShell;
using testing::wait_for;

TEST_F(GtkShell, PageCallsCommandsAndGetsEveryAnswerOrErrorText) {
  // Returning true takes the call; false leaves it to the built-in commands such as echo and the
  // window plugin.
  start({}, [](CommandCall& call) {
    if (call.name() == "later") {
      // The moved call is answered from a detached thread, off the main thread.
      std::thread([moved = std::move(call)] { moved.resolve("from a worker"); }).detach();
      return true;
    }
    if (call.name() == "drop") {
      // The call is moved into a local that ends here unanswered, which the page sees as the
      // "dropped without an answer" error.
      CommandCall dropped = std::move(call);
      return true;
    }
    return false;
  });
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
  // The property set to undefined is left out, and the quotes, </script> and U+2028 in the text
  // survive the round trip unchanged.
  EXPECT_EQ(out["echo"], (json{{"text", "ü \"q\" </script>\u2028"}, {"n", 5}}));
  // A command called without arguments receives an empty object.
  EXPECT_EQ(out["defaultArgs"], json::object());
  EXPECT_EQ(out["later"], "from a worker");
  EXPECT_EQ(out["dropped"], "Command drop was dropped without an answer");
  EXPECT_EQ(out["notFound"], "Command get_current_Port not found");
  EXPECT_EQ(out["refused"], "Command plugin:window|show not allowed by ACL");
  // Only the phrase is checked, not the whole message.
  EXPECT_NE(out["unsupported"].get<std::string>().find("not supported"), std::string::npos);
  // The window is allowed to report its visibility, and it has not been shown.
  EXPECT_EQ(out["visible"], false);
  // A BigInt cannot be serialised, and the call is rejected with error text rather than an Error
  // object.
  EXPECT_EQ(out["unserialisable"], "string");
}

TEST_F(GtkShell, ListenerReceivesHeldAndEmittedEventsInOrderUntilUnlisten) {
  AppBuilder builder;
  builder.setup([](App& app) {
    // Emitted before the page listens: held for its first listener.
    return app.handle()->emit_with_options("new-clip", R"({"text":"held","url":"u0"})",
                                           EmitOptions{.hold_until_listened = true, .limits = {}});
  });
  start(std::move(builder));
  // The first listener reports once it has three events; the second is made with the once flag and
  // is registered after it.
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
  // Emits from another thread through the application handle; a name with a space is rejected and
  // gives no value.
  std::thread([app = runner_->handle(), tricky] {
    ASSERT_TRUE(app->emit("new-clip", tricky).has_value());
    ASSERT_TRUE(app->emit("new-clip", R"({"text":"last","url":"u2"})").has_value());
    EXPECT_FALSE(app->emit("bad name", "{}").has_value());
  }).join();

  const json events = reports_.wait_for_key("events");
  // The held event comes first, then the two emitted ones in the order of emission.
  ASSERT_EQ(events.size(), 3u) << events;
  EXPECT_EQ(events[0]["payload"]["text"], "held");
  // The payload built to break out of a script arrives equal to its parsed JSON, as data only.
  EXPECT_EQ(events[1]["payload"], json::parse(tricky));
  EXPECT_EQ(events[2]["payload"]["url"], "u2");
  for (const auto& event : events) {
    EXPECT_EQ(event["event"], "new-clip");
    // Every event carries the id that listen returned.
    EXPECT_EQ(event["id"], id);
  }

  script(R"((async () => {
    await ipc.invoke('plugin:event|unlisten',
        { event: 'new-clip', eventId: window.eventId });
    report({ unlistened: true });
  })())");
  ASSERT_TRUE(reports_.wait_for_key("unlistened").is_boolean());
  // Emitting still succeeds after unlisten, but the count must stay at 3.
  ASSERT_TRUE(runner_->handle()->emit("new-clip", R"({"text":"after","url":"u3"})").has_value());
  script("report({ count: window.received.length, onceCalls: window.onceCalls });");
  EXPECT_EQ(reports_.wait_for_key("count"), 3);
  // Registered after the held event went to the first listener; called for the next one only.
  EXPECT_EQ(reports_.wait_for_key("onceCalls"), 1);
}

// The bytes the C library's allocator has handed out and not had back, over all its arenas.
std::int64_t bytes_in_use() {
  const struct mallinfo2 info = mallinfo2();
  // In-use bytes in the arenas plus bytes in separately mapped blocks, which large allocations
  // like these payloads may use.
  return static_cast<std::int64_t>(info.uordblks + info.hblkhd);
}

TEST_F(GtkShell, EventsThePageHasReceivedLeaveNoCopyOfTheirPayloadInTheHost) {
  constexpr std::int64_t kEvents = 16;
  constexpr std::int64_t kSize = 4 * 1024 * 1024;
  start();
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

  // A JSON string of kSize characters between two quotes, so the page counts kSize per event: 16 *
  // 4194304 = 67108864 in all.
  const std::string payload = '"' + std::string(kSize, 'x') + '"';
  // Measured after the payload is built, so its own copy is not counted.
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
  // Counts page replacements of the main window: 1 after the first load, 2 after the reload.
  int replaced = 0;
  std::shared_ptr<CommandCall> held;
  AppBuilder builder;
  builder.on_window_event([&](Window& window, WindowEvent& event) {
    if (event.kind() == WindowEvent::Kind::kPageReplaced && window.label() == "main") ++replaced;
  });
  start(std::move(builder), [&](CommandCall& call) {
    if (call.name() != "hold") return false;
    // The call is moved into shared storage so it outlives the handler and can still be answered
    // later.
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

  // Only reports after this index are searched, so the first load's "ready" is not counted again.
  const std::size_t reports_before = reports_.all().size();
  webkit_web_view_terminate_web_process(main_window().web_view());
  ASSERT_TRUE(wait_for([&] {
    auto all = reports_.all();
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
  // The same script on the new page must receive the event held for it.
  script(listen);
  EXPECT_EQ(reports_.wait_for_key("event"), "for the new page");
}

// Counts the connections that reach a loopback port.
class LoopbackListener {
 public:
  // Binding port 0 lets the system choose a free port; bound reports the port actually used.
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
    // Returning FALSE leaves the connection unhandled; the handler only counts it, through a
    // pointer to connections_.
    g_signal_connect(service_, "incoming",
                     G_CALLBACK(+[](GSocketService*, GSocketConnection*, GObject*, gpointer data) {
                       ++*static_cast<int*>(data);
                       return FALSE;
                     }),
                     &connections_);
    g_socket_service_start(service_);
  }
  // Closing the listener releases the port before the service is released.
  ~LoopbackListener() {
    g_socket_service_stop(service_);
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
  // Noted first so that a window opened by window.open would show as one more toplevel.
  const guint toplevels = g_list_length(gtk_window_list_toplevels());
  // Four ways out: a frame, a click on the #blank element, window.open, and a navigation of the
  // page itself.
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
  // Nothing reached the port, so no refused attempt sent a request.
  EXPECT_EQ(remote.connections(), 0);
  EXPECT_EQ(g_list_length(gtk_window_list_toplevels()), toplevels);
}

TEST_F(GtkShell, AssetsAreServedWithTheirTypesAndMissingKeysAnswer404) {
  start();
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
  EXPECT_EQ(assets["type"], "application/json");
  EXPECT_EQ(assets["body"], (json{{"served", true}}));
  EXPECT_EQ(assets["missing"], 404);
}

TEST_F(GtkShell, CloseRequestThatTheListenerCancelsOnlyHidesTheWindow) {
  // Starts with a builder whose listener cancels the close request; the window starts hidden.
  start(hiding_on_close());
  std::shared_ptr<Window> window = runner_->handle()->get_window("main");
  ASSERT_TRUE(window);
  EXPECT_EQ(window->title(), "Shell test");
  EXPECT_EQ(window->is_visible(), false);
  // The window's methods are called from another thread, which the test joins before waiting.
  std::thread([window] {
    ASSERT_TRUE(window->show().has_value());
    ASSERT_TRUE(window->set_focus().has_value());
  }).join();
  ASSERT_TRUE(wait_for([&] { return window->is_visible() == true; }));

  // A close like the user's: the window is only hidden, stays registered and its page still
  // answers.
  gtk_window_close(main_window().gtk_window());
  ASSERT_TRUE(wait_for([&] { return window->is_visible() == false; }));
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

  // A shown popup holding a grab stands for the tray's open menu; the close must still hide the
  // window, and the grab is removed afterwards.
  GtkWidget* popup = gtk_window_new(GTK_WINDOW_POPUP);
  gtk_widget_show(popup);
  gtk_grab_add(popup);
  gtk_window_close(main_window().gtk_window());
  EXPECT_TRUE(wait_for([&] { return window->is_visible() == false; }));
  gtk_grab_remove(popup);
  gtk_widget_destroy(popup);
}

}  // namespace
}  // namespace shell
