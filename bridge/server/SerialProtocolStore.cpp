#include "SerialProtocolStore.hpp"

#include "Session.hpp"

namespace Inkora::skrib_capturo::server {

const SerialProtocolStore::Table& SerialProtocolStore::methods() {
  static const Table table{};
  return table;
}

} // namespace Inkora::skrib_capturo::server
