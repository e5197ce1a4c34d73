/*
 * Plays the page side of one connection to a server child process in tests. Each call gets a
 * rising integer ticket and is sent through the ServerProcess. pump takes one message at a time
 * from the server's shared queue and sorts it: replies with an integer ticket go into a map for
 * replyTo, other replies into lateReplies, errors into errorEvents, and call-backs carrying a
 * promiseId are answered from this client's own Diffie-Hellman or RSA handler. Everything else is
 * filed by stream number. Replies are kept until asked for, so several calls can be sent first and
 * collected in any order.
 */
#pragma once
// A page as the server sees it, in the test process: calls with tickets,
// events collected by stream, and encryption call-backs answered with keys
// that only this client holds (the SDK's reference handlers).

#include "ServerProcess.hpp"

#include <Inkora/Skrib/DiffieHellmanEncryptionHandler.hpp>
#include <Inkora/Skrib/RsaEncryptionHandler.hpp>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Stringifier.h>

#include <map>
#include <sstream>

namespace InkoraTest {

// Turns the object into JSON text, the form ServerProcess::send takes as a payload.
inline std::string toText(const Poco::JSON::Object::Ptr& object) {
  std::ostringstream out;
  object->stringify(out);
  return out.str();
}

// Throws if the text is not JSON or its top level is not an object, because extract fails then.
inline Poco::JSON::Object::Ptr parseJson(const std::string& text) {
  return Poco::JSON::Parser().parse(text).extract<Poco::JSON::Object::Ptr>();
}

class PageClient {
public:
  // The server is held by reference and must outlive this client; connection is the id put on
  // every message sent and checked on every message received.
  PageClient(ServerProcess& server, uint64_t connection) : m_server(server), m_connection(connection) {}

  /// Sends a call (an object, or JSON text with the ticket added) and pumps
  /// messages until its reply arrives; events and call-backs met on the way
  /// are handled. Throws when the reply says it failed.
  Poco::JSON::Object::Ptr call(const std::string& json) {
    auto reply = tryCall(json);
    if (!reply->getValue<bool>("success"))
      throw std::runtime_error("call failed: " + reply->optValue<std::string>("error", "?") + " for " + json);
    return reply;
  }

  /// The same, returning a failed reply as it is.
  Poco::JSON::Object::Ptr tryCall(const std::string& json, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    return replyTo(send(json), timeout, json);
  }

  /// Sends a call without waiting; returns its ticket for `replyTo`.
  int send(const std::string& json) {
    auto call = parseJson(json);
    // Tickets start at 1 and count up per client, so two clients on different connections may use
    // the same numbers.
    const int ticket = ++m_ticket;
    // set replaces any ticket the JSON text already had.
    call->set("ticket", ticket);
    m_server.send(m_connection, toText(call));
    return ticket;
  }

  /// Pumps until the reply with `ticket` arrives; throws after `timeout`.
  Poco::JSON::Object::Ptr replyTo(int ticket, std::chrono::milliseconds timeout, const std::string& what = "a call") {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      // The stored replies are checked first, because an earlier pump may already have filed this
      // ticket while another call was waited for.
      const auto it = m_replies.find(ticket);
      if (it != m_replies.end()) {
        auto reply = it->second;
        m_replies.erase(it);
        return reply;
      }
      // The loop gives up only when the deadline has passed or a pump gets no message in the time
      // left. A message for something else counts as progress, so the stored replies are checked
      // again.
      if (std::chrono::steady_clock::now() > deadline || !pump(deadline - std::chrono::steady_clock::now()))
        throw std::runtime_error("no reply to " + what);
    }
  }

  /// Handles one message within `timeout`; false when none came.
  bool pump(std::chrono::steady_clock::duration timeout) {
    // The queue is shared by all connections, so each pump takes the next message whichever
    // connection it belongs to.
    const auto message = m_server.receive(std::chrono::duration_cast<std::chrono::milliseconds>(timeout));
    if (!message)
      return false;
    // The message is consumed either way; without ignoreOtherConnections it throws.
    if (message->id != m_connection) {
      if (ignoreOtherConnections)
        return true;
      throw std::runtime_error("a message for another connection");
    }
    // An expiry notice has no JSON payload, so only the flag is set.
    if (message->expired) {
      expired = true;
      return true;
    }
    const auto object = message->json();
    // A reply has both ticket and success; only a non-null integer ticket is filed for replyTo.
    if (object->has("ticket") && !object->isNull("ticket") && object->has("success")) {
      const auto ticket = object->get("ticket");
      if (ticket.isInteger()) {
        m_replies[ticket.convert<int>()] = object;
        return true;
      }
    }
    // Replies whose ticket is null or not an integer arrive here and are never matched to a call.
    if (object->has("ticket") && object->has("success")) {
      lateReplies.push_back(object); // "ticket2" answers
      return true;
    }
    if (object->has("error")) {
      errorEvents.push_back(object);
      return true;
    }
    // getObject gives a null pointer when data is missing or not an object, and such a message is
    // still filed under its stream.
    const auto data = object->getObject("data");
    if (data && data->has("promiseId")) {
      answerCallback(data);
      return true;
    }
    // getValue throws when stream is missing, so any other message must carry a stream number.
    events[object->getValue<uint64_t>("stream")].push_back(data);
    return true;
  }

  /// Pumps until `done()` or the time is up.
  template <class Done> bool pumpUntil(Done&& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // done is checked before each pump, so the result is true at once when it already holds. A
    // pump that times out just returns to the deadline check.
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline)
        return false;
      pump(deadline - std::chrono::steady_clock::now());
    }
    return true;
  }

  /// Messages for other connections are dropped instead of failing.
  bool ignoreOtherConnections = false;
  /// Call-backs get no answer while this is set (to test time-outs).
  bool silent = false;
  /// How many call-backs of each name arrived.
  std::map<std::string, int> callbacks;
  // Event data for each stream number, in arrival order.
  std::map<uint64_t, std::vector<Poco::JSON::Object::Ptr>> events;
  std::vector<Poco::JSON::Object::Ptr> errorEvents;
  std::vector<Poco::JSON::Object::Ptr> lateReplies;
  std::vector<std::string> unansweredPromises;
  bool expired = false;

  /// Sends a "set_value" answer for a promise.
  void answer(const std::string& scope, const std::string& promiseId, const Poco::Dynamic::Var& data, bool withData = true) {
    // The answer repeats the call-back's scope and promiseId. With withData false, the data key is
    // left out entirely rather than set to null.
    Poco::JSON::Object::Ptr answer = new Poco::JSON::Object;
    answer->set("scope", scope);
    answer->set("function", std::string("set_value"));
    answer->set("promiseId", promiseId);
    if (withData)
      answer->set("data", data);
    m_server.send(m_connection, toText(answer));
  }

private:
  // At most N elements are copied; missing ones stay zero and extra ones are dropped. For example,
  // 14 elements for bytesOf<16> end in two zero bytes. Each element is cut to uint8_t, so 256
  // becomes 0.
  template <size_t N> static std::array<uint8_t, N> bytesOf(const Poco::Dynamic::Var& value) {
    std::array<uint8_t, N> out{};
    const auto array = value.extract<Poco::JSON::Array::Ptr>();
    for (size_t i = 0; i < N && i < array->size(); ++i)
      out[i] = static_cast<uint8_t>(array->getElement<int>(static_cast<unsigned>(i)));
    return out;
  }
  static std::vector<uint8_t> byteVector(const Poco::Dynamic::Var& value) {
    std::vector<uint8_t> out;
    const auto array = value.extract<Poco::JSON::Array::Ptr>();
    for (size_t i = 0; i < array->size(); ++i)
      out.push_back(static_cast<uint8_t>(array->getElement<int>(static_cast<unsigned>(i))));
    return out;
  }
  // Bytes go out as JSON integers, one array element each.
  template <class C> static Poco::JSON::Array::Ptr jsonBytes(const C& bytes) {
    Poco::JSON::Array::Ptr array = new Poco::JSON::Array;
    for (const uint8_t b : bytes)
      array->add(static_cast<int>(b));
    return array;
  }

  // The call-back is counted before the silent check, so unanswered ones are counted too. Their
  // promise ids are kept so a test can answer them later with answer().
  void answerCallback(const Poco::JSON::Object::Ptr& data) {
    const std::string scope = data->getValue<std::string>("scope");
    const std::string function = data->getValue<std::string>("function");
    const std::string promiseId = data->getValue<std::string>("promiseId");
    ++callbacks[function];
    if (silent) {
      unansweredPromises.push_back(promiseId);
      return;
    }
    const Poco::Dynamic::Var args = data->get("data");
    Poco::Dynamic::Var result;
    // Only this scope goes to the Diffie-Hellman handler; every other scope is handled by RSA.
    if (scope == "Inkora.Skrib.EncryptionHandler") {
      auto& h = m_dh;
      if (function == "reset") h.reset();
      else if (function == "clearKeys") h.clearKeys();
      else if (function == "requireDH") result = h.requireDH();
      else if (function == "setDH") {
        const auto object = args.extract<Poco::JSON::Object::Ptr>();
        h.setDH(bytesOf<16>(object->get("dhPrime")), bytesOf<2>(object->get("dhBase")));
      } else if (function == "generateHostPublicKey") result = jsonBytes(h.generateHostPublicKey());
      else if (function == "computeSharedKey")
        h.computeSharedKey(bytesOf<16>(args.extract<Poco::JSON::Object::Ptr>()->get("devicePublicKey")));
      else if (function == "decrypt") {
        // One 16-byte block is decrypted in place and sent back.
        auto block = bytesOf<16>(args);
        h.decrypt(block.data());
        result = jsonBytes(block);
      }
    } else {
      auto& h = m_rsa;
      if (function == "reset") h.reset();
      else if (function == "clearKeys") h.clearKeys();
      else if (function == "getParameters") {
        Inkora::Skrib::Protocol::SymmetricKeyType s;
        Inkora::Skrib::Protocol::AsymmetricPaddingType p;
        Inkora::Skrib::Protocol::AsymmetricKeyType k;
        h.getParameters(s, p, k);
        Poco::JSON::Object::Ptr parameters = new Poco::JSON::Object;
        // The enum values travel as plain integers.
        parameters->set("symmetricKeyType", static_cast<int>(s));
        parameters->set("asymmetricPaddingType", static_cast<int>(p));
        parameters->set("asymmetricKeyType", static_cast<int>(k));
        result = parameters;
      } else if (function == "getPublicExponent") result = jsonBytes(h.getPublicExponent());
      else if (function == "generatePublicKey") result = jsonBytes(h.generatePublicKey());
      else if (function == "computeSessionKey") h.computeSessionKey(byteVector(args));
      else if (function == "decrypt") {
        auto block = bytesOf<16>(args);
        h.decrypt(block.data());
        result = jsonBytes(block);
      }
    }
    // Unknown functions, and those that return nothing, still get an answer, whose data is an
    // empty Var.
    answer(scope, promiseId, result);
  }

  ServerProcess& m_server;
  uint64_t m_connection;
  int m_ticket = 0;
  // Replies taken by pump and not yet claimed by replyTo, keyed by ticket.
  std::map<int, Poco::JSON::Object::Ptr> m_replies;
  Inkora::Skrib::DiffieHellmanEncryptionHandler m_dh;
  Inkora::Skrib::RsaEncryptionHandler m_rsa;
};

} // namespace InkoraTest
