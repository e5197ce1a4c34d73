// inkoraSkrib_Service: the browser bridge's local HTTPS and WebSocket
// endpoint; starts one inkoraSkrib_Server per local user.
#include "ServiceApplication.hpp"

int main(int argc, char** argv) { return Inkora::capturo::serviceMain(argc, argv); }
