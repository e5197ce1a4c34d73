// The server program through its real channel, as the service drives it.
#include "ServerProcess.hpp"

#include <gtest/gtest.h>

#include <thread>

using namespace InkoraTest;
using namespace std::chrono_literals;

namespace {

// Also checks that the reply failed; returns its error text, or "<no error>" when the reply has
// none.
std::string errorOf(const Poco::JSON::Object::Ptr& reply) {
  EXPECT_FALSE(reply->getValue<bool>("success"));
  return reply->has("error") ? reply->getValue<std::string>("error") : "<no error>";
}

// Creates a DataStore over the given connection with ticket 1 and returns the new instance's id,
// which replies carry as text.
std::string newDataStore(ServerProcess& server, uint64_t connection, const std::string& text) {
  const auto reply = server.call(
      connection, R"({"scope":"Inkora.Skrib.DataStore","function":"Constructor","ticket":1,"b64Data":")" + text + "\"}");
  EXPECT_TRUE(reply->getValue<bool>("success"));
  return reply->getObject("data")->getValue<std::string>("id");
}

// idJson is inserted as is, so callers pass a quoted id for a string or a bare number. more, when
// given, must begin with a comma.
std::string dataStoreCall(const std::string& function, const std::string& idJson, const std::string& more = "") {
  return R"({"scope":"Inkora.Skrib.DataStore","function":")" + function + R"(","id":)" + idJson + more + "}";
}

} // namespace

TEST(ServerCalls, DataStoreLifecycleWithTicketsAndIdsAsTextOrNumber) {
  ServerProcess server;
  // Without a ticket the reply carries "ticket": null; with one, the same value.
  const auto created = server.call(7, R"({"scope":"Inkora.Skrib.DataStore","function":"Constructor","b64Data":"QUJD"})");
  EXPECT_TRUE(created->getValue<bool>("success"));
  ASSERT_TRUE(created->has("ticket"));
  EXPECT_TRUE(created->isNull("ticket"));
  const auto reference = created->getObject("data");
  EXPECT_EQ(reference->getValue<std::string>("scope"), "Inkora.Skrib.DataStore");
  const std::string id = reference->getValue<std::string>("id");
  ASSERT_FALSE(id.empty());
  // The id is digits only, which lets it travel as a JSON number below as well.
  EXPECT_EQ(id.find_first_not_of("0123456789"), std::string::npos);

  auto reply = server.call(7, dataStoreCall("getData", "\"" + id + "\"", R"(,"ticket":{"n":[1,2]})"));
  EXPECT_TRUE(reply->getValue<bool>("success"));
  EXPECT_EQ(reply->getValue<std::string>("data"), "QUJD");
  // An object ticket is echoed back with its structure intact.
  EXPECT_EQ(reply->getObject("ticket")->getArray("n")->size(), 2u);

  // The id sent back as a number reaches the same instance.
  reply = server.call(7, dataStoreCall("setData", id, R"(,"b64Data":"REVG","ticket":"t")"));
  EXPECT_TRUE(reply->getValue<bool>("success"));
  // setData succeeds with null data, and the string ticket is echoed.
  EXPECT_TRUE(reply->isNull("data"));
  EXPECT_EQ(reply->getValue<std::string>("ticket"), "t");
  // getRemove returns the data and deletes the instance, so the next getData finds nothing.
  reply = server.call(7, dataStoreCall("getRemove", id));
  EXPECT_EQ(reply->getValue<std::string>("data"), "REVG");
  EXPECT_EQ(errorOf(server.call(7, dataStoreCall("getData", "\"" + id + "\""))),
            "Inkora.Skrib.DataStore instance not found");

  const std::string other = newDataStore(server, 7, "");
  reply = server.call(7, dataStoreCall("remove", "\"" + other + "\""));
  EXPECT_TRUE(reply->getValue<bool>("success"));
  // remove deletes too, so a second remove of the same id fails.
  EXPECT_EQ(errorOf(server.call(7, dataStoreCall("remove", "\"" + other + "\""))),
            "Inkora.Skrib.DataStore instance not found");
}

TEST(ServerCalls, ErrorTextsPagesTestFor) {
  ServerProcess server;
  const std::string id = newDataStore(server, 1, "QQ==");
  struct Case {
    std::string payload;
    std::string error;
  };
  // An unknown scope and an unknown function both fail in the same map lookup, and an array
  // payload fails as "obj is null". A missing or null required member, scope included, gives the
  // empty-value error. A member of the wrong JSON type names that type.
  const Case cases[] = {
      {R"({"scope":"Inkora.Skrib.Nothing","function":"Constructor"})", "invalid unordered_map<K, T> key"},
      {R"({"scope":"Inkora.Skrib.DataStore","function":"nothing"})", "invalid unordered_map<K, T> key"},
      {dataStoreCall("getData", "\"abc\""), "invalid stoull argument"},
      {dataStoreCall("getData", "\"99999999999999999999\""), "stoull argument out of range"},
      {dataStoreCall("getData", "\"12345\""), "Inkora.Skrib.DataStore instance not found"},
      {R"([1,2])", "obj is null"},
      {R"({"function":"getData"})", "Can not convert empty value."},
      {R"({"scope":"Inkora.Skrib.DataStore","function":"Constructor"})", "Can not convert empty value."},
      {R"({"scope":"Inkora.Skrib.DataStore","function":"Constructor","b64Data":null})", "Can not convert empty value."},
      {R"({"scope":"Inkora.Skrib.DataStore","function":"Constructor","b64Data":5})", "Can not convert integer to string."},
      {R"({"scope":"Inkora.Skrib.DataStore","function":"Constructor","b64Data":[1]})", "Can not convert array to string."},
      {R"({"scope":7,"function":"Constructor"})", "Can not convert integer to string."},
      {dataStoreCall("getData", "true"), "Can not convert bool to string."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    EXPECT_EQ(errorOf(server.call(1, c.payload)), c.error);
  }
  // Text that is no JSON at all still gets one failed reply.
  server.send(1, "{not json");
  // One message comes back, and its ticket is null since none could be read from the text.
  const auto message = server.receive();
  ASSERT_TRUE(message);
  const auto reply = message->json();
  EXPECT_FALSE(reply->getValue<bool>("success"));
  EXPECT_TRUE(reply->isNull("ticket"));
  EXPECT_FALSE(reply->getValue<std::string>("error").empty());
}

TEST(ServerSessions, ConnectionsAreIsolatedAndExpiryIsAnnounced) {
  ServerProcess server;
  // Instances belong to the connection id that created them.
  const std::string id = newDataStore(server, 100, "QQ==");
  // Another connection sees nothing of the first one's instances.
  EXPECT_EQ(errorOf(server.call(200, dataStoreCall("getData", "\"" + id + "\""))),
            "Inkora.Skrib.DataStore instance not found");
  EXPECT_TRUE(server.call(100, dataStoreCall("getData", "\"" + id + "\""))->getValue<bool>("success"));

  // The service's notice ends the session: "expired100;" comes back within
  // about a second and a later call starts from empty stores.
  const auto start = std::chrono::steady_clock::now();
  // expire asks for session 100 to end. The notice comes back as a message marked expired, with id
  // 100 and no payload, and the test allows 2.5 s for it.
  server.expire(100);
  const auto notice = server.receive(3s);
  ASSERT_TRUE(notice);
  EXPECT_TRUE(notice->expired);
  EXPECT_EQ(notice->id, 100u);
  EXPECT_TRUE(notice->payload.empty());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms);
  EXPECT_EQ(errorOf(server.call(100, dataStoreCall("getData", "\"" + id + "\""))),
            "Inkora.Skrib.DataStore instance not found");
  // A notice for an unknown id is only logged.
  server.expire(999);
  // For the unknown id 999, nothing arrives within 1.5 s.
  EXPECT_FALSE(server.receive(1500ms));
}

TEST(ServerSessions, IdleLimitFromTheSettings) {
  // The settings text sets an idle limit of two seconds.
  ServerProcess server("SessionTimeout=2\n");
  const std::string id = newDataStore(server, 5, "QQ==");
  // Activity renews the session: a call every second for three seconds.
  for (int i = 0; i < 3; ++i) {
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(server.call(5, dataStoreCall("getData", "\"" + id + "\""))->getValue<bool>("success"));
  }
  // Three calls one second apart span more than the limit yet keep the session alive. Once the
  // calls stop, the notice should arrive within 5 s.
  const auto notice = server.receive(5s);
  ASSERT_TRUE(notice);
  EXPECT_TRUE(notice->expired);
  EXPECT_EQ(notice->id, 5u);
}

TEST(ServerProgram, CommandLineTable) {
  struct Case {
    std::vector<std::string> args;
    int exitCode;
  };
  // Malformed argument lists exit with 13: none, a missing value, wrong case, a single dash, or an
  // extra argument.
  const Case cases[] = {
      {{}, 13},
      {{"--port"}, 13},
      {{"--PORT", "123"}, 13},
      {{"--port", "123", "extra"}, 13},
      {{"-port", "123"}, 13},
      // Well formed, but no regions of that name: nothing to serve.
      {{"--port", "inkoraNoSuchChannel"}, 0},
  };
  // Every child gets this empty settings file through INKORA_CAPTURO_CONFIG.
  SettingsFile settings("");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
    ChildProcess process(INKORA_SERVER_PATH, c.args, {"INKORA_CAPTURO_CONFIG=" + settings.path()});
    // A child still running after 10 s yields no code, which fails the ASSERT.
    const auto code = process.waitExit(10s);
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, c.exitCode);
  }
}

TEST(ServerProgram, EndsWhenTheChannelClosesOrOnSigterm) {
  {
    ServerProcess server;
    EXPECT_TRUE(server.call(1, R"({"scope":"Inkora.Skrib.DataStore","function":"Constructor","b64Data":""})")
                    ->getValue<bool>("success"));
    // After a successful call, closing the channel should make the server exit with 0 within 5 s.
    server.closeChannel();
    const auto code = server.process().waitExit(5s);
    ASSERT_TRUE(code) << "the server kept running after its channel closed";
    EXPECT_EQ(*code, 0);
  }
  {
    ServerProcess server;
    ::kill(server.process().pid(), SIGTERM);
    // SIGTERM also ends the server with exit code 0.
    const auto code = server.process().waitExit(5s);
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 0);
  }
}
