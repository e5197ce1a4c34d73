#include "ProtocolStore.hpp"

#include "Session.hpp"

namespace Inkora::skrib_capturo::server {

const ProtocolStore::Table& ProtocolStore::methods() {
  static const Table table{};
  return table;
}

} // namespace Inkora::skrib_capturo::server
