#pragma once

namespace Inkora::capturo {

/// The service program:
///   inkoraSkrib_Service                      serve (service mode as root, console mode otherwise)
///   inkoraSkrib_Service --console            console mode: only the own user's connections
///   inkoraSkrib_Service --create-certificate [PATH]
/// Returns the exit code: 0 after a normal stop, 1 on failure.
int serviceMain(int argc, char** argv);

} // namespace Inkora::capturo
