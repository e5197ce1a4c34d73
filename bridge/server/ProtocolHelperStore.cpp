#include "ProtocolHelperStore.hpp"

#include "Session.hpp"

namespace Inkora::skrib_capturo::server {

const ProtocolHelperStore::Table& ProtocolHelperStore::methods() {
  static const Table table{};
  return table;
}

} // namespace Inkora::skrib_capturo::server
