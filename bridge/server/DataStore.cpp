/*
 * Method table and handlers for a page's stored texts. Each handler finds its entry through the
 * store base from the call and sets "data" to the text, to the value addInstance returns, or to
 * null.
 */
#include "DataStore.hpp"

#include <memory>

namespace Inkora::skrib_capturo::server {

const DataStore::Table& DataStore::methods() {
  static const Table table{
      {"Constructor", &DataStore::Constructor}, {"getData", &DataStore::getData},
      {"getRemove", &DataStore::getRemove},     {"remove", &DataStore::remove},
      {"setData", &DataStore::setData},
  };
  return table;
}

void DataStore::Constructor(json::Object::Ptr& reply, const json::Object::Ptr& call) {
  // The text is stored as given; nothing is decoded here.
  auto text = std::make_unique<std::string>(json::getParam<std::string>(call, "b64Data"));
  reply->set("data", addInstance(std::move(text)));
}

void DataStore::getData(json::Object::Ptr& reply, const json::Object::Ptr& call) {
  reply->set("data", getInstance(call));
}

void DataStore::getRemove(json::Object::Ptr& reply, const json::Object::Ptr& call) {
  // takeInstance takes the entry out of the store; its text is moved, not copied, into the reply.
  reply->set("data", std::move(*takeInstance(call)));
}

void DataStore::remove(json::Object::Ptr& reply, const json::Object::Ptr& call) {
  takeInstance(call);
  reply->set("data", json::Var());
}

void DataStore::setData(json::Object::Ptr& reply, const json::Object::Ptr& call) {
  // Assigning through the reference replaces the stored text in place.
  std::string& text = getInstance(call);
  text = json::getParam<std::string>(call, "b64Data");
  reply->set("data", json::Var());
}

} // namespace Inkora::skrib_capturo::server
