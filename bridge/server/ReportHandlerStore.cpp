#include "ReportHandlerStore.hpp"

#include "Session.hpp"

namespace Inkora::skrib_capturo::server {

const ReportHandlerStore::Table& ReportHandlerStore::methods() {
  static const Table table{};
  return table;
}

} // namespace Inkora::skrib_capturo::server
