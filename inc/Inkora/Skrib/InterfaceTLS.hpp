// Member and virtual-function order in this header is part of the documented layout: do not reorder.
#pragma once

#include <Inkora/Export.h>

#include <Inkora/OpenSSL.hpp>
#include <Inkora/Skrib/Interface.hpp>

#include <array>
#include <cstddef>
#include <cstdint>

namespace Inkora::Skrib {

/// An interface whose commands travel inside a TLS session, with a small
/// out-of-band channel beside it.
class INKORA_API InterfaceTLS : public Interface {
public:
  /// Selects the send overload that returns a queue.
  struct InterfaceQueue_tag {};

  enum ConnectOption { ConnectOption_OOB = 1, ConnectOption_SSL = 2 };

  virtual Inkora::OpenSSL::X509 getPeerCertificate() = 0;
  virtual bool isConnectedOOB() = 0;
  virtual void getOOB(uint8_t* data, size_t length) = 0;
  virtual void setOOB(const uint8_t* data, size_t length) = 0;
  /// Sends one packet; the queue receives everything the device sends from then on.
  virtual InterfaceQueue send(const uint8_t* data, size_t length, InterfaceQueue_tag) = 0;
  /// Sends one packet and waits for its return-value packet.
  virtual Report send(const uint8_t* data, size_t length) = 0;

  template <size_t N>
  void getOOB(std::array<uint8_t, N>& data) {
    getOOB(data.data(), data.size());
  }
  template <size_t N>
  void setOOB(const std::array<uint8_t, N>& data) {
    setOOB(data.data(), data.size());
  }
};

} // namespace Inkora::Skrib
