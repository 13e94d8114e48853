#pragma once
// The scripts that give the top frame of the page its bridge. The native
// handler lives in an isolated script world that only the top frame's relay
// script runs in; sub-frames have neither the relay nor the page-side object,
// so a message can only come from the top document.
namespace merbit {

inline constexpr const char* kBridgeWorld = "merbit-bridge";
inline constexpr const char* kBridgeHandler = "merbitNative";

inline constexpr const char* kInShellScript = "window.__merbitInShell = true;";

// Page world, top frame: window.webkit.messageHandlers.merbit.postMessage(body)
// answers with a Promise of the reply, as the page expects.
inline constexpr const char* kPageBridgeScript = R"JS((function () {
  var pending = new Map();
  var next = 0;
  document.addEventListener('merbit-bridge-reply', function (event) {
    var message;
    try { message = JSON.parse(event.detail); } catch (e) { return; }
    var resolve = pending.get(message.id);
    if (!resolve) return;
    pending.delete(message.id);
    var reply = null;
    try { reply = JSON.parse(message.reply); } catch (e) {}
    resolve(reply);
  });
  var handler = Object.freeze({
    postMessage: function (body) {
      var text;
      try { text = JSON.stringify(body === undefined ? null : body); } catch (e) { return Promise.reject(e); }
      var id = ++next;
      return new Promise(function (resolve) {
        pending.set(id, resolve);
        document.dispatchEvent(new CustomEvent('merbit-bridge-request',
          { detail: JSON.stringify({ id: id, body: text === undefined ? 'null' : text }) }));
      });
    }
  });
  Object.defineProperty(window, 'webkit', {
    value: Object.freeze({ messageHandlers: Object.freeze({ merbit: handler }) }),
    configurable: false, writable: false, enumerable: false
  });
})();)JS";

// Isolated world, top frame: hands each request to the native handler as
// [this document's URL, the body's JSON text], and the reply back to the
// page world. The view's URL is no name for the sender: it moves to a new
// navigation's as soon as the app starts one, while this document still runs
// and can post. Each top document gets a world of its own, which the page's
// scripts cannot reach, so the URL read here is the sending document's; the
// page can change it only within its origin (history, fragments).
inline constexpr const char* kRelayScript = R"JS((function () {
  var native = window.webkit.messageHandlers.merbitNative;
  var place = window.location;
  document.addEventListener('merbit-bridge-request', function (event) {
    var message;
    try { message = JSON.parse(event.detail); } catch (e) { return; }
    if (typeof message.id !== 'number' || typeof message.body !== 'string') return;
    native.postMessage([String(place.href), message.body]).then(function (reply) {
      document.dispatchEvent(new CustomEvent('merbit-bridge-reply',
        { detail: JSON.stringify({ id: message.id, reply: String(reply) }) }));
    }, function () {});
  });
})();)JS";

// Isolated world, top frame: names each navigation of the top document to
// the app before the engine asks for its decision, so that the navigations
// the app is asked about without a name are known to be sub-frames'.
inline constexpr const char* kMainNavigationHandler = "merbitMainNavigation";
inline constexpr const char* kMainNavigationScript = R"JS((function () {
  if (!window.navigation) return;
  var native = window.webkit.messageHandlers.merbitMainNavigation;
  window.navigation.addEventListener('navigate', function (event) {
    native.postMessage(String(event.destination.url));
  });
})();)JS";

}  // namespace merbit
