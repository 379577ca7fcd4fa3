/*
 * Builds the JavaScript that gives a page its frozen window.core object. A command goes out
 * through invoke as JSON text carrying the key, and the JSON reply settles the promise: an `error`
 * member rejects it, otherwise `ok` is its value. Events come in through the function named by
 * event_entry, which passes the payload to the handlers that listen registered for that event. The
 * template's placeholders are filled in on the C++ side before the script is handed out.
 */
#include "platform/shell/bridge_script.hpp"

#include "platform/shell/invocation.hpp"

namespace platform::shell {
namespace {

// Everything the page could tamper with later (the channel, JSON) is taken
// once here, before any page script runs. Errors reach the page as bare
// strings, the way command errors are defined.
constexpr std::string_view script_template = R"JS((() => {
  'use strict';
  const key = '@KEY@';
  const maxBytes = @MAX_BYTES@;
  const oversize = @OVERSIZE@;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.core;
  if (!channel) return;
  const post = channel.postMessage.bind(channel);
  const { parse, stringify } = JSON;
  const hasOwn = Object.prototype.hasOwnProperty;
  const asText = (e) => (typeof e === 'string' ? e : String(e && e.message !== undefined ? e.message : e));
  const listeners = new Map();
  let nextId = 0;

  function invoke(cmd, args) {
    let message;
    try {
      message = stringify({ key, cmd, args: args === undefined ? null : args });
    } catch (e) {
      return Promise.reject(asText(e));
    }
    // Every UTF-16 unit is at least a byte of UTF-8: longer than the cap in
    // units is longer in bytes, and refused here before the shell pays for it.
    if (message.length > maxBytes) return Promise.reject(oversize);
    return post(message).then(
      (reply) => {
        const answer = parse(reply);
        if (hasOwn.call(answer, 'error')) throw answer.error;
        return answer.ok;
      },
      (e) => {
        throw asText(e);
      });
  }

  function listen(event, handler) {
    const id = ++nextId;
    if (!listeners.has(event)) listeners.set(event, new Map());
    listeners.get(event).set(id, handler);
    return Promise.resolve(() => {
      const forEvent = listeners.get(event);
      if (forEvent) forEvent.delete(id);
    });
  }

  function deliver(event, payload) {
    const forEvent = listeners.get(event);
    if (!forEvent) return;
    for (const handler of [...forEvent.values()]) {
      try {
        handler({ event, payload });
      } catch (e) {
        setTimeout(() => { throw e; });
      }
    }
  }

  Object.defineProperty(window, '@ENTRY@', { value: deliver });
  Object.defineProperty(window, 'core', { value: Object.freeze({ invoke, listen }), enumerable: true });
})();
)JS";

// Replaces the first occurrence only, which is enough because each placeholder stands once in the
// template. The name must be present: otherwise find gives npos and std::string::replace throws
// std::out_of_range.
void replace(std::string& text, std::string_view name, std::string_view value) {
  text.replace(text.find(name), name.size(), value);
}

}  // namespace

// The key lands unescaped between single quotes, so it must hold no quote, backslash or line
// break. It is also filled in first, so a later placeholder's name inside it would be replaced in
// its stead.
std::string bridge_script(std::string_view key) {
  std::string script(script_template);
  replace(script, "@KEY@", key);
  replace(script, "@ENTRY@", event_entry);
  replace(script, "@MAX_BYTES@", std::to_string(max_message_bytes));
  // The template has no quotes around this placeholder: JSON encoding supplies them along with any
  // escapes, so a text such as too big arrives as the literal "too big".
  replace(script, "@OVERSIZE@", encode_json(base::Json(oversize_message)));
  return script;
}

}  // namespace platform::shell
