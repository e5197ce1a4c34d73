/*
 * Emulates the device side of a TLS tablet link on top of a VirtualTablet. Host bytes feed an
 * OpenSSL server session through memory BIOs. After the handshake, decrypted bytes are cut into
 * packets by their 32-bit size field and routed to the tablet's feature and bulk calls. Each
 * answer is encrypted into a queue that the caller empties with takeDeviceBytes. Input reports
 * travel the same way as pen or event packets, and the ready callback tells the caller to collect
 * them. Out-of-band get and set calls answer descriptor, status and reset reports without TLS, and
 * hooks can inject pending answers, failed statuses or shortened replies.
 */
#include <Inkora/Skrib/Virtual/TlsTabletEndpoint.hpp>

#include <Inkora/Skrib/TlsProtocol.hpp>
#include <Inkora/Skrib/TlsProtocolOOB.hpp>
#include <Inkora/Skrib/VendorId.hpp>
#include <Inkora/Skrib/WireBytes.hpp>

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <mutex>
#include <stdexcept>

namespace Inkora::Skrib::Virtual {

using namespace WireBytes;
using T = TlsProtocol;
using O = TlsProtocolOOB;

namespace {

// Length of the booting window after every session reset; statusLocked reports Booting until it
// has passed, and a failed handshake clears it so the host can retry at once.
constexpr auto BootTime = std::chrono::milliseconds(60);
// A size field above 16 << 20 (16,777,216 bytes) or below the header size counts as a broken
// stream in hostBytesLocked.
constexpr size_t MaxPacketSize = 16 << 20; // a whole 24-bit screen fits several times

// Deleters that let unique_ptr release each OpenSSL object with its matching free call.
struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* c) const { X509_free(c); }
};
struct CtxFree {
  void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
struct SslFree {
  void operator()(SSL* s) const { SSL_free(s); }
};

// Clears OpenSSL's thread-local error queue before throwing, so a stale entry cannot surface in a
// later, unrelated SSL_get_error or ERR call.
[[noreturn]] void fail(const char* what) {
  ERR_clear_error();
  throw std::runtime_error(std::string("virtual TLS tablet: ") + what);
}

// One device identity per process: generating an RSA key takes a while.
struct DeviceIdentity {
  // This RSA key signs both the self-signed device certificate and every certificate request built
  // by certificateRequestLocked.
  std::unique_ptr<EVP_PKEY, KeyFree> key;
  std::unique_ptr<X509, CertFree> certificate;

  // Builds a 2048-bit RSA key and a self-signed certificate: the issuer is the subject, it is
  // valid from now for ten 365-day years, and it is signed with SHA-256. X509_set_version(c, 2)
  // selects X.509 version 3 because the field counts from zero. Throws through fail if key
  // generation or signing fails.
  DeviceIdentity() {
    key.reset(EVP_RSA_gen(2048));
    if (!key)
      fail("EVP_RSA_gen");
    certificate.reset(X509_new());
    X509* c = certificate.get();
    X509_set_version(c, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(c), 0x2A9);
    X509_gmtime_adj(X509_getm_notBefore(c), 0);
    X509_gmtime_adj(X509_getm_notAfter(c), 10L * 365 * 24 * 3600);
    X509_set_pubkey(c, key.get());
    X509_NAME* name = X509_get_subject_name(c);
    X509_NAME_add_entry_by_txt(name, "C", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("JP"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Inkora Co.,Ltd."),
                               -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Virtual SKRIB-T54"),
                               -1, -1, 0);
    X509_set_issuer_name(c, name);
    if (X509_sign(c, key.get(), EVP_sha256()) == 0)
      fail("X509_sign");
  }

  // As a function-local static, the identity is built once, on first use, and concurrent first
  // callers wait for that single construction; afterwards it is only read.
  static const DeviceIdentity& get() {
    static const DeviceIdentity identity;
    return identity;
  }
};

// Returns the DER encoding, or an empty vector for a null certificate or a failed encoding.
// i2d_X509 allocates the buffer because der starts out null, and OPENSSL_free releases it.
std::vector<uint8_t> derOf(X509* certificate) {
  std::vector<uint8_t> bytes;
  unsigned char* der = nullptr;
  const int n = certificate ? i2d_X509(certificate, &der) : 0;
  if (n > 0)
    bytes.assign(der, der + n);
  OPENSSL_free(der);
  return bytes;
}

// Returns 1 for every chain, so any certificate the host presents completes the handshake.
// SSL_VERIFY_FAIL_IF_NO_PEER_CERT is not set, so a host with no certificate gets through as well,
// which is why the host-certificate getters handle a null peer.
int acceptAnyHost(int, X509_STORE_CTX*) { return 1; } // the host's certificate is self-signed

// Plain and encrypted event reports both become Legacy_EventData packets; every other report id
// goes out as pen data.
bool isEventReport(uint8_t id) {
  return id == Protocol::ReportId_EventData || id == Protocol::ReportId_EventDataEncrypted;
}

// Returns a zeroed packet of header plus bodySize bytes; setPacketHeader fills in the header for
// the given id.
std::vector<uint8_t> packet(T::PacketId id, size_t bodySize) {
  std::vector<uint8_t> p(T::packetHeaderSize + bodySize, 0);
  T::setPacketHeader(p, id);
  return p;
}

// A ReturnValue packet carries a 16-bit big-endian status at offset 6, then the body from offset
// 8. For example, a 3-byte pending counter gives a packet 5 bytes longer than a bare packet of
// this id.
std::vector<uint8_t> returnValue(uint16_t status, const uint8_t* body = nullptr, size_t length = 0) {
  auto p = packet(T::PacketId_ReturnValue, 2 + length);
  putBE16(p.data() + 6, status);
  if (length)
    std::copy_n(body, length, p.begin() + 8);
  return p;
}

} // namespace

// Session state behind the public methods; every member whose name ends in Locked expects the
// caller to hold mutex.
struct TlsTabletEndpoint::Impl {
  VirtualTablet& tablet;
  // Guards every member below and is mutable so const getters can lock it. It is not recursive, so
  // ready is called only after the lock is released.
  mutable std::mutex mutex;
  std::unique_ptr<SSL_CTX, CtxFree> context;
  std::unique_ptr<SSL, SslFree> ssl;
  BIO* fromHost = nullptr; // owned by ssl
  BIO* toHost = nullptr;   // owned by ssl
  // Set when the TLS handshake completes. Before that, sendLocked drops packets and the peer
  // certificate is not read.
  bool established = false;
  std::vector<uint8_t> incoming; // decrypted bytes not yet a whole packet
  std::deque<uint8_t> outgoing;  // encrypted bytes for bulk IN
  // End of the booting window; a default-constructed time point means the window has already
  // passed.
  std::chrono::steady_clock::time_point bootedAt{};
  // Test hook: a non-zero status replaces the next answer once, then goes back to 0.
  uint16_t failedStatus = 0;
  // Test hook: the number of Pending answers to send before the next real answer; answerLocked
  // counts it down to 0.
  int pending = 0;
  // Test hook: when non-zero, it caps the length of every out-of-band answer.
  size_t oobLimit = 0;
  // Copy of the last out-of-band set report that setOOB accepted.
  std::vector<uint8_t> lastOobSet;
  // Called after sendPacket or injectRawBytes queue device bytes; it is copied out and invoked
  // outside the lock.
  std::function<void()> ready;

  // Creates a server context pinned to TLS 1.2 at both ends and loads the shared device identity.
  // It asks the host for a certificate, then opens the first session.
  explicit Impl(VirtualTablet& t) : tablet(t) {
    const DeviceIdentity& identity = DeviceIdentity::get();
    context.reset(SSL_CTX_new(TLS_server_method()));
    if (!context)
      fail("SSL_CTX_new");
    SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(context.get(), TLS1_2_VERSION);
    if (SSL_CTX_use_certificate(context.get(), identity.certificate.get()) != 1 ||
        SSL_CTX_use_PrivateKey(context.get(), identity.key.get()) != 1)
      fail("device certificate");
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, acceptAnyHost);
    resetSessionLocked();
  }

  // Starts a fresh server session. The new SSL takes ownership of both memory BIOs, and resetting
  // ssl frees the previous session together with its BIOs. Buffered plaintext and queued
  // ciphertext are discarded and the booting window restarts. The test hooks and lastOobSet are
  // kept.
  void resetSessionLocked() {
    ssl.reset(SSL_new(context.get()));
    if (!ssl)
      fail("SSL_new");
    fromHost = BIO_new(BIO_s_mem());
    toHost = BIO_new(BIO_s_mem());
    SSL_set_bio(ssl.get(), fromHost, toHost);
    SSL_set_accept_state(ssl.get());
    established = false;
    incoming.clear();
    outgoing.clear();
    bootedAt = std::chrono::steady_clock::now() + BootTime;
  }

  // Reports Booting inside the window after a reset, Established once the handshake has completed,
  // and Operational otherwise.
  uint16_t statusLocked() const {
    if (std::chrono::steady_clock::now() < bootedAt)
      return O::OobStatus_Booting;
    return established ? O::OobStatus_Established : O::OobStatus_Operational;
  }

  // Moves everything OpenSSL has written for the host, handshake records or encrypted packets,
  // into outgoing, 4 KiB per read until the write BIO is empty.
  void drainLocked() {
    char buffer[4096];
    int n;
    while ((n = BIO_read(toHost, buffer, sizeof buffer)) > 0)
      outgoing.insert(outgoing.end(), buffer, buffer + n);
  }

  // Encrypts one packet and queues the resulting records. Before the handshake completes, the
  // packet is dropped without any error, so input reports produced then never reach the host.
  void sendLocked(const std::vector<uint8_t>& p) {
    if (!established)
      return;
    SSL_write(ssl.get(), p.data(), static_cast<int>(p.size()));
    drainLocked();
  }

  // Sends the queued hooks ahead of a real answer: with pending = 2 the host first sees Pending
  // with counter 2, then with counter 1. If failedStatus is set, a bare ReturnValue with that
  // status replaces p. std::exchange consumes it, so only one answer fails.
  void answerLocked(const std::vector<uint8_t>& p) {
    for (; pending > 0; --pending) {
      uint8_t body[3] = {0, static_cast<uint8_t>(pending), 0};
      sendLocked(returnValue(T::ReturnValueStatus_Pending, body, sizeof body));
    }
    if (failedStatus) {
      sendLocked(returnValue(std::exchange(failedStatus, 0)));
      return;
    }
    sendLocked(p);
  }

  // A command the tablet did not take: an error status, or nothing at all
  // when the tablet is set to give no answer.
  void refuseLocked() {
    if (tablet.fault() != VirtualTablet::Fault::NoAnswer)
      answerLocked(returnValue(T::ReturnValueStatus_Error_Unspecified));
  }

  // Routes one whole packet: a big-endian 16-bit id at offset 4 and the body from offset 6. For
  // instance, a 7-byte GetFeature packet has a 1-byte body naming the report id. Every packet
  // first marks the tablet connected; hostConnected ignores repeat calls.
  void dispatchLocked(const std::vector<uint8_t>& p) {
    const uint16_t id = getBE16(p.data() + 4);
    const uint8_t* body = p.data() + 6;
    const size_t length = p.size() - 6;
    tablet.hostConnected();
    switch (id) {
    case T::PacketId_Legacy_GetFeature: {
      // Only a body of exactly one byte is read as a report id; any other length is refused like
      // an unknown report.
      const auto report = length == 1 ? tablet.getFeature(body[0]) : std::nullopt;
      if (report)
        return answerLocked(returnValue(0, report->data(), report->size()));
      return refuseLocked();
    }
    case T::PacketId_Legacy_SetFeature:
      // Any value returned by setFeature, even an error code, counts as taken; only an empty body
      // or no answer is refused.
      if (length != 0 && tablet.setFeature(body, length))
        return answerLocked(returnValue(0));
      return refuseLocked();
    case T::PacketId_Legacy_Write:
      // Bulk data is acknowledged with status 0 once it has been handed to the tablet.
      tablet.bulkWrite(body, length);
      return answerLocked(returnValue(0));
    case T::PacketId_ProtocolVersion: {
      const uint8_t levels[4] = {0, 1, 0, 1}; // active level 1, supports level 1
      return answerLocked(returnValue(0, levels, sizeof levels));
    }
    case T::PacketId_GenerateCSR: {
      // Working, then the request itself, signed with the device key.
      const uint8_t counter[3] = {0, 1, 0};
      // Sent with sendLocked rather than answerLocked, so the pending and failure hooks apply only
      // to the final answer.
      sendLocked(returnValue(T::ReturnValueStatus_Pending_CSR, counter, sizeof counter));
      const std::vector<uint8_t> csr = certificateRequestLocked(body, length);
      return answerLocked(returnValue(csr.empty() ? T::ReturnValueStatus_Error_Unspecified : T::ReturnValueStatus_CSR,
                                      csr.data(), csr.size()));
    }
    // These certificate management commands are acknowledged with status 0 and leave the device
    // identity unchanged.
    case T::PacketId_GenerateCSR_Cancel:
    case T::PacketId_ImportCertificate:
    case T::PacketId_DestroyCertificate:
    case T::PacketId_UpdateCRL:
    case T::PacketId_DeleteCRL:
      return answerLocked(returnValue(0));
    case T::PacketId_CurrentCertificate: {
      // The answer body is an index byte of 0 followed by the DER certificate.
      std::vector<uint8_t> der = derOf(DeviceIdentity::get().certificate.get());
      der.insert(der.begin(), 0); // certificate index
      return answerLocked(returnValue(0, der.data(), der.size()));
    }
    default:
      // Unknown packet ids get an Unspecified error, even under the NoAnswer fault, because
      // refuseLocked is not used here.
      return answerLocked(returnValue(T::ReturnValueStatus_Error_Unspecified));
    }
  }

  // A certificate request for the names of a GenerateCSR packet (cipher
  // suite, then country, state, locality, organisation, unit, common name,
  // e-mail and password, each ending in a zero byte); empty when malformed.
  std::vector<uint8_t> certificateRequestLocked(const uint8_t* body, size_t length) const {
    // Splits zero-terminated strings that start after the 2-byte cipher suite, stopping after
    // eight. A trailing string without its zero byte is not counted, so that request is rejected.
    std::vector<std::string> names;
    size_t start = 2;
    for (size_t i = 2; i < length && names.size() < 8; ++i)
      if (body[i] == 0) {
        names.emplace_back(reinterpret_cast<const char*>(body + start), i - start);
        start = i + 1;
      }
    // Exactly eight terminated strings are required. The last two, e-mail and password, are parsed
    // but not put into the request.
    if (length < 2 || names.size() != 8)
      return {};
    std::unique_ptr<X509_REQ, decltype(&X509_REQ_free)> request(X509_REQ_new(), X509_REQ_free);
    X509_NAME* subject = X509_REQ_get_subject_name(request.get());
    const char* fields[] = {"C", "ST", "L", "O", "OU", "CN"};
    // Empty names are skipped instead of being added as empty entries; a field that OpenSSL
    // rejects makes the whole result empty.
    for (size_t i = 0; i < 6; ++i)
      if (!names[i].empty() &&
          !X509_NAME_add_entry_by_txt(subject, fields[i], MBSTRING_UTF8,
                                      reinterpret_cast<const unsigned char*>(names[i].c_str()), -1, -1, 0)) {
        ERR_clear_error();
        return {};
      }
    const DeviceIdentity& identity = DeviceIdentity::get();
    // The request carries the device's own public key, so a certificate issued for it matches the
    // key already loaded in the TLS context.
    X509_REQ_set_pubkey(request.get(), identity.key.get());
    if (X509_REQ_sign(request.get(), identity.key.get(), EVP_sha256()) == 0) {
      ERR_clear_error();
      return {};
    }
    unsigned char* der = nullptr;
    const int n = i2d_X509_REQ(request.get(), &der);
    std::vector<uint8_t> bytes;
    if (n > 0)
      bytes.assign(der, der + n);
    OPENSSL_free(der);
    return bytes;
  }


  // Feeds the handshake until it completes, then decrypts and dispatches whole packets. Bytes that
  // follow the last handshake record in the same chunk stay in fromHost and are read by the
  // SSL_read loop in this same call.
  void hostBytesLocked(const uint8_t* data, size_t length) {
    BIO_write(fromHost, data, static_cast<int>(length));
    if (!established) {
      const int result = SSL_do_handshake(ssl.get());
      // Drained even when the handshake still wants input, so the server's handshake flight
      // reaches the host.
      drainLocked();
      if (result != 1) {
        const int error = SSL_get_error(ssl.get(), result);
        // WANT_READ or WANT_WRITE only means another round trip is needed; any other error ends
        // this session.
        if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
          ERR_clear_error();
          resetSessionLocked(); // a broken handshake: the host has to start over
          // Clears the booting window that the reset just opened, so the status reads Operational
          // at once.
          bootedAt = {};
        }
        return;
      }
      established = true;
    }
    uint8_t buffer[16384];
    int n;
    // Reads until no whole record remains; a partial record stays buffered inside the SSL object
    // until more bytes arrive.
    while ((n = SSL_read(ssl.get(), buffer, sizeof buffer)) > 0)
      incoming.insert(incoming.end(), buffer, buffer + n);
    ERR_clear_error();
    // Any records OpenSSL produced while reading are queued for the host.
    drainLocked();
    // Whole packets by their size field; a nonsense size drops the stream.
    while (incoming.size() >= T::packetHeaderSize) {
      // The first four bytes hold the big-endian total size, header included. Example: 10 buffered
      // bytes whose size field is 7 dispatch one 7-byte packet and leave 3 bytes waiting.
      const uint32_t size = getBE32(incoming.data());
      if (size < T::packetHeaderSize || size > MaxPacketSize) {
        // No later packet boundary can be found, so all buffered plaintext is dropped and a single
        // error answer is sent.
        incoming.clear();
        answerLocked(returnValue(T::ReturnValueStatus_Error_Unspecified));
        break;
      }
      if (incoming.size() < size)
        break;
      const std::vector<uint8_t> p(incoming.begin(), incoming.begin() + size);
      incoming.erase(incoming.begin(), incoming.begin() + size);
      dispatchLocked(p);
    }
  }
};

// The tablet reference is kept here as well because the out-of-band getters read the model
// directly.
TlsTabletEndpoint::TlsTabletEndpoint(VirtualTablet& tablet)
    : m_tablet(tablet), m_impl(std::make_unique<Impl>(tablet)) {}

TlsTabletEndpoint::~TlsTabletEndpoint() = default;

void TlsTabletEndpoint::hostBytes(const uint8_t* data, size_t length) {
  std::lock_guard<std::mutex> lock(m_impl->mutex);
  m_impl->hostBytesLocked(data, length);
}

// Copies at most length queued bytes in order and removes them, returning 0 when nothing is
// queued. TLS records may be split across calls, so the caller has to keep the bytes in order.
size_t TlsTabletEndpoint::takeDeviceBytes(uint8_t* buffer, size_t length) {
  std::lock_guard<std::mutex> lock(m_impl->mutex);
  auto& out = m_impl->outgoing;
  const size_t n = std::min(length, out.size());
  std::copy_n(out.begin(), n, buffer);
  out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n));
  return n;
}

bool TlsTabletEndpoint::hasDeviceBytes() const {
  std::lock_guard<std::mutex> lock(m_impl->mutex);
  return !m_impl->outgoing.empty();
}

// Passing an empty function turns the notification off.
void TlsTabletEndpoint::setDeviceBytesReady(std::function<void()> ready) {
  std::lock_guard<std::mutex> lock(m_impl->mutex);
  m_impl->ready = std::move(ready);
}

// Example: a report {id, a, b} becomes a packet whose body is {a, b}.
void TlsTabletEndpoint::inputReport(const Report& report) {
  // Pen and event packets carry the report's fields without its identifier.
  if (report.size() < 2)
    return;
  const auto id = isEventReport(report[0]) ? T::PacketId_Legacy_EventData : T::PacketId_Legacy_PenData;
  auto p = packet(id, report.size() - 1);
  std::copy(report.begin() + 1, report.end(), p.begin() + T::packetHeaderSize);
  sendPacket(p);
}

// The callback runs after the lock is released so it can call takeDeviceBytes or hasDeviceBytes,
// which lock the same non-recursive mutex. It runs even when sendLocked dropped the packet before
// the handshake.
void TlsTabletEndpoint::sendPacket(const std::vector<uint8_t>& p) {
  std::function<void()> ready;
  {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->sendLocked(p);
    ready = m_impl->ready;
  }
  if (ready)
    ready();
}

// Appends the bytes to the outgoing stream unchanged, outside TLS, so the host receives exactly
// these bytes.
void TlsTabletEndpoint::injectRawBytes(const std::vector<uint8_t>& bytes) {
  std::function<void()> ready;
  {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->outgoing.insert(m_impl->outgoing.end(), bytes.begin(), bytes.end());
    ready = m_impl->ready;
  }
  if (ready)
    ready();
}

// Answers an out-of-band get without TLS. Each report is built at full size with the id in byte 0,
// cut to oobLimit when that is set, and finally cut to the requested length. An unknown id gives
// nullopt. Example: a 3-byte Status request returns the id followed by the big-endian status.
std::optional<std::vector<uint8_t>> TlsTabletEndpoint::getOOB(uint8_t reportId, size_t length) {
  std::lock_guard<std::mutex> lock(m_impl->mutex);
  std::vector<uint8_t> r;
  switch (reportId) {
  case O::ReportId_Descriptor: {
    r.assign(26, 0);
    const auto& model = m_tablet.model();
    putBE16(r.data() + 5, VendorId_Inkora);
    putBE16(r.data() + 7, model.productId);
    // bcdDevice is split into its high and low bytes, and each is stored as its own 16-bit
    // big-endian field.
    putBE16(r.data() + 9, static_cast<uint16_t>(model.bcdDevice >> 8));
    putBE16(r.data() + 11, static_cast<uint16_t>(model.bcdDevice & 0xFF));
    const std::string name(model.modelName);
    // Holds at most the first seven characters of the model name; the rest of the field stays
    // zero.
    std::copy_n(name.begin(), std::min<size_t>(7, name.size()), r.begin() + 15);
    break;
  }
  case O::ReportId_Status:
    r.assign(7, 0);
    putBE16(r.data() + 1, m_impl->statusLocked());
    break;
  case O::ReportId_FactoryResetKey:
    r.assign(5, 0);
    putBE32(r.data() + 1, FactoryResetKey);
    break;
  case O::ReportId_ReportSizeCollection: {
    // 512 bytes hold 256 big-endian 16-bit sizes indexed by report id; entry 0 is left free for
    // the id byte written below.
    r.assign(512, 0);
    const auto& sizes = m_tablet.model().reportSizes;
    for (size_t i = 1; i < sizes.size(); ++i)
      putBE16(r.data() + 2 * i, sizes[i]);
    break;
  }
  default:
    return std::nullopt;
  }
  r[0] = reportId;
  if (m_impl->oobLimit)
    r.resize(std::min(r.size(), m_impl->oobLimit));
  r.resize(std::min(r.size(), length));
  return r;
}

// Accepts a Reset with one of the three known flags, which restarts the TLS session. Also accepts
// a FactoryResetKey carrying the matching 32-bit key, which has no further effect. Anything else,
// including reports under 2 bytes, returns false and leaves lastOobSet unchanged.
bool TlsTabletEndpoint::setOOB(const uint8_t* data, size_t length) {
  std::lock_guard<std::mutex> lock(m_impl->mutex);
  if (length < 2)
    return false;
  bool accepted = false;
  switch (data[0]) {
  case O::ReportId_Reset:
    accepted = data[1] == O::ResetFlag_Connection || data[1] == O::ResetFlag_Software ||
               data[1] == O::ResetFlag_Hardware;
    if (accepted)
      m_impl->resetSessionLocked();
    break;
  case O::ReportId_FactoryResetKey:
    accepted = length >= 5 && getBE32(data + 1) == FactoryResetKey;
    break;
  default:
    break;
  }
  if (accepted)
    m_impl->lastOobSet.assign(data, data + length);
  return accepted;
}

std::vector<uint8_t> TlsTabletEndpoint::lastOobSet() const {
  std::lock_guard<std::mutex> lock(m_impl->mutex);
  return m_impl->lastOobSet;
}

std::vector<uint8_t> TlsTabletEndpoint::hostCertificateDER() const {
  std::lock_guard<std::mutex> lock(m_impl->mutex);
  // Empty before the handshake completes or when the host sent no certificate, since derOf returns
  // nothing for null.
  return derOf(m_impl->established ? SSL_get0_peer_certificate(m_impl->ssl.get()) : nullptr);
}

void TlsTabletEndpoint::failNextAnswer(uint16_t status) {
  std::lock_guard<std::mutex> lock(m_impl->mutex);
  m_impl->failedStatus = status;
}

// count Pending answers go out before the next real answer; 0 or a negative count sends none.
void TlsTabletEndpoint::pendBeforeNextAnswer(int count) {
  std::lock_guard<std::mutex> lock(m_impl->mutex);
  m_impl->pending = count;
}

// 0 removes the cap.
void TlsTabletEndpoint::truncateOobAnswers(size_t length) {
  std::lock_guard<std::mutex> lock(m_impl->mutex);
  m_impl->oobLimit = length;
}

uint16_t TlsTabletEndpoint::oobStatus() const {
  std::lock_guard<std::mutex> lock(m_impl->mutex);
  return m_impl->statusLocked();
}

// Empty before the handshake, without a host certificate, or when the subject has no common name.
// A longer name is cut to 255 characters plus the terminator.
std::string TlsTabletEndpoint::hostCommonName() const {
  std::lock_guard<std::mutex> lock(m_impl->mutex);
  if (!m_impl->established)
    return {};
  X509* peer = SSL_get0_peer_certificate(m_impl->ssl.get());
  if (!peer)
    return {};
  char name[256] = {};
  X509_NAME_get_text_by_NID(X509_get_subject_name(peer), NID_commonName, name, sizeof name);
  return name;
}

std::vector<uint8_t> TlsTabletEndpoint::certificateDER() const {
  return derOf(DeviceIdentity::get().certificate.get()); // immutable: no lock
}

} // namespace Inkora::Skrib::Virtual
