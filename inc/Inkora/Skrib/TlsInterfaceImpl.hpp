// Member and virtual-function order in this header is part of the documented layout: do not reorder.
#pragma once

#include <Inkora/Export.h>

#include <Inkora/OpenSSL.hpp>
#include <Inkora/Skrib/InterfaceTLS.hpp>
#include <Inkora/Skrib/TlsProtocol.hpp>

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Inkora::Skrib {

/// Throws send_error when the return status of a return-value packet is not 0.
INKORA_API void checkReturnValueStatus(const Report& report);
/// A new 2048-bit RSA key, exponent 65537.
INKORA_API Inkora::OpenSSL::EVP_PKEY createRSAkey();
/// A certificate C=JP, O="Inkora Co.,Ltd.", CN=`commonName`, valid from now
/// for `offset_sec` seconds, issued by `issuer` (itself when null) and
/// signed with SHA-256 by `signKey` (`pkey` when null).
INKORA_API Inkora::OpenSSL::X509 createCertificate(long serialNumber, const char* commonName,
                                                   Inkora::OpenSSL::EVP_PKEY& pkey, Inkora::OpenSSL::X509* issuer,
                                                   Inkora::OpenSSL::EVP_PKEY* signKey, bool isCA, long offset_sec);

/// The transport-independent half of a TLS interface: the TLS client in
/// memory, legacy feature reports wrapped in packets, the device's packets
/// delivered to the report queues. A derived class carries the bytes.
///
/// The session is used by one thread at a time: every TLS call holds
/// m_sslMutex. The reader does not hold it while it waits for carrier bytes:
/// it asks the engine for a record, and when the engine needs more bytes
/// (the carrier read reports "none yet") it fetches them from the carrier
/// outside the lock and hands them over under it. So a writer never waits
/// for a reader that waits for the device.
class INKORA_API TlsInterfaceImpl : public InterfaceTLS {
public:
  static constexpr long k_bioCallback_read_exception = -80808080;
  static constexpr long k_bioCallback_write_exception = -81818181;

  TlsInterfaceImpl();
  ~TlsInterfaceImpl() override;

  bool isConnected() const override;
  void get(uint8_t* data, size_t length) override;
  void set(const uint8_t* data, size_t length) override;
  bool supportsWrite() const override;
  void write(const uint8_t* data, size_t length) override;
  bool getReportCountLengths(std::array<uint16_t, 256>& reportCountLengths) const override;
  uint16_t getProductId() const override;
  Inkora::OpenSSL::X509 getPeerCertificate() override;
  InterfaceQueue send(const uint8_t* data, size_t length, InterfaceQueue_tag) override;
  Report send(const uint8_t* data, size_t length) override;

  /// Observers of outgoing and queued packets (see TlsInterface_Debug).
  void setSendDebug(std::function<void(const uint8_t*, size_t)> observer);
  void setQueueReportDebug(std::function<void(const Report&, size_t)> observer);

protected:
  virtual void readerThread() = 0;
  virtual void stopReaderThread() = 0;
  /// Up to `length` bytes from the device; k_bioCallback_read_exception
  /// when the carrier failed, k_bioCallback_read_wouldBlock when no bytes
  /// are there yet and the carrier is not in blocking mode.
  virtual long bioCallback_read(uint8_t* buffer, long length) = 0;
  virtual long bioCallback_write(const uint8_t* data, long length) = 0;

  static constexpr long k_bioCallback_read_wouldBlock = -1;

  /// Out-of-band reset, wait for operational, key, certificate, handshake,
  /// wait for established. Called with the carrier open.
  void connect2();
  void establish(Inkora::OpenSSL::EVP_PKEY& key, Inkora::OpenSSL::X509& certificate);
  void startReaderThread();
  void processReadBuffer(std::vector<uint8_t>::const_iterator begin, std::vector<uint8_t>::const_iterator end);

  /// SSL_read of the reader thread under the session lock; sets `wantRead`
  /// when the engine needs carrier bytes.
  int readRecord(uint8_t* buffer, int length, bool& wantRead);

  Inkora::OpenSSL::Loader m_sslLoader;
  uint8_t m_outPipeId = 1;
  uint8_t m_inPipeId = 130;
  std::chrono::milliseconds m_timeOut{1000};
  std::string m_sslCipherList = "ALL:!ADH:!LOW:!EXP:!MD5:@STRENGTH";
  Inkora::OpenSSL::SSL m_ssl;
  std::atomic<int> m_sslConnect{0};
  mutable std::recursive_mutex m_apiMutex;
  std::exception_ptr m_bioCallback_write_exception;
  std::thread m_readerThread;
  std::atomic<bool> m_readerThreadRunning{false};
  std::exception_ptr m_bioCallback_read_exception;
  std::function<void(const uint8_t*, size_t)> m_send_debug;

  /// Serialises every use of the TLS session and of the carrier's pending
  /// bytes.
  std::mutex m_sslMutex;
  /// Orders the reader's queueing with changes of the queue observer.
  std::mutex m_queueMutex;
  /// True while the carrier read may wait for the device (the handshake).
  std::atomic<bool> m_carrierBlocking{true};

private:
  INKORA_LOCAL static long bioCallback_s(Inkora::OpenSSL::BIO_* bio, int operation, const char* argp, int argi,
                                         long argl, long retvalue);
  INKORA_LOCAL long bioCallback(Inkora::OpenSSL::BIO_* bio, int operation, const char* argp, int argi, long argl,
                                long retvalue);
};

} // namespace Inkora::Skrib
