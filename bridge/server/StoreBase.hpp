#pragma once

#include <string>

namespace Inkora::skrib_capturo::server {

/// Base of the stores of page-visible instances.
class StoreBase {
public:
  virtual ~StoreBase() = default;
  /// The JSON class name of the instances ("Inkora.Skrib.DataStore", ...).
  virtual const char* className() const = 0;
};

} // namespace Inkora::skrib_capturo::server
