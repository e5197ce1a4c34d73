#include "TabletStore.hpp"

#include "Session.hpp"

namespace Inkora::skrib_capturo::server {

const TabletStore::Table& TabletStore::methods() {
  static const Table table{};
  return table;
}

} // namespace Inkora::skrib_capturo::server
