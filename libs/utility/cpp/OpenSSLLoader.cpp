// Whether OpenSSL can be used: on Linux the libraries are linked with the
// SDK, so they always can.
#include <Inkora/OpenSSL.hpp>

namespace Inkora::OpenSSL {

LoaderError::LoaderError()
    : std::runtime_error("OpenSSL operations are unavailable as the libraries cannot be loaded (not present?)") {}

bool Loader::isLoaded() { return true; }

Loader::Loader() {
  if (!isLoaded())
    throw LoaderError();
}

namespace Threading {
void thread_setup() {}
} // namespace Threading

} // namespace Inkora::OpenSSL
