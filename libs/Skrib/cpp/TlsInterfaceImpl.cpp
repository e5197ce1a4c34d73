/*
 * Carries tablet reports over a TLS 1.2 client session. connect2 resets the link over the
 * out-of-band channel, creates a fresh RSA key and self-signed certificate, and runs the
 * handshake. The handshake uses null BIOs whose callback routes every byte through
 * bioCallback_read and bioCallback_write. get, set and write wrap legacy requests into packets,
 * send them through SSL_write and check the answer's return-value status. m_apiMutex serialises
 * public calls, m_sslMutex guards the SSL object shared with the reader thread, and m_queueMutex
 * guards queueing of received reports.
 */
#include <Inkora/Skrib/TlsInterfaceImpl.hpp>

#include <Inkora/Skrib/Protocol.hpp>
#include <Inkora/Skrib/TlsProtocolOOB.hpp>
#include <Inkora/Skrib/WireBytes.hpp>

#include <algorithm>

namespace Inkora::Skrib {

namespace ssl = Inkora::OpenSSL;
using namespace std::chrono_literals;

// A nonzero return-value status becomes a send_error carrying that code.
void checkReturnValueStatus(const Report& report) {
  const uint16_t status = TlsProtocol::decodeReport_returnValueStatus(report);
  if (status != 0)
    throw Interface::send_error(status);
}

// Generates a 2048-bit RSA key with public exponent RSA_F4; each connect2 call makes a new one.
ssl::EVP_PKEY createRSAkey() {
  ssl::BIGNUM exponent;
  ssl::BN_set_word(exponent, ssl::RSA_F4);
  ssl::RSA rsa;
  if (ssl::RSA_generate_key_ex(rsa, 2048, exponent, nullptr) != 1)
    throw ssl::error("RSA_generate_key_ex");
  ssl::EVP_PKEY key;
  if (ssl::EVP_PKEY_assign_RSA(key, std::move(rsa)) != 1)
    throw ssl::error("EVP_PKEY_assign_RSA");
  return key;
}

// Builds an X.509 v3 certificate (version field 2) valid from now until now plus offset_sec.
// Without an issuer the certificate names itself as issuer, and without signKey it is signed with
// its own key, giving a self-signed certificate; signing uses SHA-256.
ssl::X509 createCertificate(long serialNumber, const char* commonName, ssl::EVP_PKEY& pkey, ssl::X509* issuer,
                            ssl::EVP_PKEY* signKey, bool isCA, long offset_sec) {
  ssl::X509 certificate;
  if (ssl::X509_set_version(certificate, 2) != 1)
    throw ssl::error("X509_set_version");
  if (ssl::ASN1_INTEGER_set(ssl::X509_get_serialNumber(certificate), serialNumber) != 1)
    throw ssl::error("ASN1_INTEGER_set");
  if (!ssl::X509_time_adj_ex(ssl::X509_get_notBefore(certificate), 0, 0, nullptr) ||
      !ssl::X509_time_adj_ex(ssl::X509_get_notAfter(certificate), 0, offset_sec, nullptr))
    throw ssl::error("X509_time_adj_ex");
  if (ssl::X509_set_pubkey(certificate, pkey) != 1)
    throw ssl::error("X509_set_pubkey");
  ssl::X509_NAME_* name = ssl::X509_get_subject_name(certificate);
  for (auto [field, value] : {std::pair<const char*, const char*>{"C", "JP"}, {"O", "Inkora Co.,Ltd."}, {"CN", commonName}})
    if (ssl::X509_NAME_add_entry_by_txt(name, field, ssl::MBSTRING_UTF8, reinterpret_cast<const uint8_t*>(value), -1,
                                        -1, 0) != 1)
      throw ssl::error("X509_NAME_add_entry_by_txt");
  if (ssl::X509_set_issuer_name(certificate, issuer ? ssl::X509_get_subject_name(*issuer) : name) != 1)
    throw ssl::error("X509_set_issuer_name");
  if (isCA)
    throw runtime_error("not impl");
  if (ssl::X509_sign(certificate, signKey ? *signKey : pkey, ssl::EVP_sha256()) == 0)
    throw ssl::error("X509_sign");
  return certificate;
}

TlsInterfaceImpl::TlsInterfaceImpl() = default;

TlsInterfaceImpl::~TlsInterfaceImpl() = default;

// m_sslConnect holds the SSL_connect result stored in establish; only a positive result counts as
// connected.
bool TlsInterfaceImpl::isConnected() const { return m_sslConnect > 0; }
bool TlsInterfaceImpl::supportsWrite() const { return true; }

void TlsInterfaceImpl::setSendDebug(std::function<void(const uint8_t*, size_t)> observer) {
  std::lock_guard<std::recursive_mutex> lock(m_apiMutex);
  m_send_debug = std::move(observer);
}

void TlsInterfaceImpl::setQueueReportDebug(std::function<void(const Report&, size_t)> observer) {
  // This uses the queue mutex rather than m_apiMutex because processReadBuffer queues reports
  // under m_queueMutex from the reader thread.
  std::lock_guard<std::mutex> lock(m_queueMutex); // the reader may be queueing now
  m_queueReport_debug = std::move(observer);
}

// data[0] supplies the report id. The answer must be an 8-byte header plus exactly length bytes;
// for length 10 an 18-byte answer is required, and its bytes 8 to 17 overwrite data, including the
// id byte.
void TlsInterfaceImpl::get(uint8_t* data, size_t length) {
  std::lock_guard<std::recursive_mutex> lock(m_apiMutex);
  if (!isConnected())
    throw not_connected_error();
  // Null or empty input returns silently here, whereas write throws for the same input.
  if (!data || length == 0)
    return;
  const auto packet = ProtocolHelper::makeLegacyGetReport(data[0]);
  const Report answer = send(packet.data(), packet.size());
  checkReturnValueStatus(answer);
  if (answer.size() != length + 8)
    throw runtime_error("report size doesn't match expected get size");
  std::copy(answer.begin() + 8, answer.end(), data);
}

void TlsInterfaceImpl::set(const uint8_t* data, size_t length) {
  std::lock_guard<std::recursive_mutex> lock(m_apiMutex);
  if (!isConnected())
    throw not_connected_error();
  if (!data || length == 0)
    return;
  const auto packet = ProtocolHelper::makeLegacySetReport(data, length);
  checkReturnValueStatus(send(packet.data(), packet.size()));
}

void TlsInterfaceImpl::write(const uint8_t* data, size_t length) {
  std::lock_guard<std::recursive_mutex> lock(m_apiMutex);
  if (!isConnected() || !data || length == 0)
    throw not_connected_error();
  const auto packet = ProtocolHelper::makeLegacyWrite(data, length);
  checkReturnValueStatus(send(packet.data(), packet.size()));
}

bool TlsInterfaceImpl::getReportCountLengths(std::array<uint16_t, 256>& lengths) const {
  std::lock_guard<std::recursive_mutex> lock(m_apiMutex);
  // The array is zeroed before the connection check, so callers see zeros even when the check
  // throws.
  lengths.fill(0);
  if (!isConnected())
    throw not_connected_error();
  auto* self = const_cast<TlsInterfaceImpl*>(this);
  lengths = Protocol(*self).getReportSizeCollection();
  return true;
}

uint16_t TlsInterfaceImpl::getProductId() const {
  std::lock_guard<std::recursive_mutex> lock(m_apiMutex);
  auto* self = const_cast<TlsInterfaceImpl*>(this);
  // The product id comes over the out-of-band channel, so only that channel must be connected, not
  // the TLS session.
  if (!self->isConnectedOOB())
    throw not_connected_error();
  TlsProtocolOOB oob(*self);
  return oob.getDescriptor().idProduct;
}

ssl::X509 TlsInterfaceImpl::getPeerCertificate() {
  std::lock_guard<std::recursive_mutex> lock(m_apiMutex);
  if (!isConnected())
    throw not_connected_error();
  std::lock_guard<std::mutex> session(m_sslMutex);
  return ssl::SSL_get_peer_certificate(m_ssl);
}

InterfaceQueue TlsInterfaceImpl::send(const uint8_t* data, size_t length, InterfaceQueue_tag) {
  std::lock_guard<std::recursive_mutex> lock(m_apiMutex);
  if (!isConnected())
    throw not_connected_error();
  // The observer receives the plaintext packet before SSL encrypts it.
  if (m_send_debug)
    m_send_debug(data, length);
  InterfaceQueue queue = interfaceQueue(); // before writing: the answer cannot be missed
  int written;
  {
    std::lock_guard<std::mutex> session(m_sslMutex);
    // The stored exception is cleared first, so only one raised by this write's BIO callback can
    // be rethrown below.
    m_bioCallback_write_exception = nullptr;
    written = ssl::SSL_write(m_ssl, data, static_cast<int>(length));
  }
  if (written == static_cast<int>(length))
    return queue;
  // If the BIO write callback captured an exception, that exception is rethrown; any other short
  // or failed write becomes io_error.
  if ((written == k_bioCallback_write_exception || written == -1) && m_bioCallback_write_exception)
    std::rethrow_exception(m_bioCallback_write_exception);
  throw io_error();
}

Report TlsInterfaceImpl::send(const uint8_t* data, size_t length) {
  // The packet id is the big-endian 16-bit value at bytes 4 and 5, so bytes 01 02 give 0x0102. For
  // legacy get and set feature packets, byte 6 is the report id. Both go into SendHint for
  // waitForReturn to use.
  const auto packetId = static_cast<TlsProtocol::PacketId>(length >= 6 ? WireBytes::getBE16(data + 4) : 0);
  const uint8_t reportId = (length >= 7 && (packetId == TlsProtocol::PacketId_Legacy_GetFeature ||
                                            packetId == TlsProtocol::PacketId_Legacy_SetFeature))
                               ? data[6]
                               : 0;
  InterfaceQueue queue = send(data, length, InterfaceQueue_tag{});
  return ProtocolHelper::waitForReturn(queue, m_timeOut, ProtocolHelper::SendHint{packetId, reportId});
}

// Both status waits poll up to 25 times, 50 ms apart; the TLS handshake happens between them.
void TlsInterfaceImpl::connect2() {
  TlsProtocolOOB oob(*this);
  oob.setReset(TlsProtocolOOB::ResetFlag_Connection);
  ProtocolHelper::waitForStatus(oob, TlsProtocolOOB::OobStatus_Operational, 25, 50ms);
  ssl::EVP_PKEY key = createRSAkey();
  ssl::X509 certificate = createCertificate(1, "Inkora Skrib SDK", key, nullptr, nullptr, false, 2592000);
  establish(key, certificate);
  ProtocolHelper::waitForStatus(oob, TlsProtocolOOB::OobStatus_Established, 25, 50ms);
}

// Builds a fresh context with the given certificate, key and cipher list, and disables
// renegotiation. It attaches null BIOs whose callback argument is this object, so every record
// read or write reaches bioCallback.
void TlsInterfaceImpl::establish(ssl::EVP_PKEY& key, ssl::X509& certificate) {
  if (ssl::SSL_library_init() != 1)
    throw runtime_error("SSL_library_init() failed");
  ssl::SSL_CTX context(ssl::TLSv1_2_client_method());
  if (ssl::SSL_CTX_use_certificate(context, certificate) != 1)
    throw ssl::error("SSL_CTX_use_certificate");
  if (ssl::SSL_CTX_use_PrivateKey(context, key) != 1)
    throw ssl::error("SSL_CTX_use_PrivateKey");
  if (ssl::SSL_CTX_set_cipher_list(context, m_sslCipherList.c_str()) != 1)
    throw ssl::error("SSL_CTX_set_cipher_list");
  std::lock_guard<std::mutex> session(m_sslMutex);
  m_ssl.reset(context);
  ssl::SSL_set_no_renegotiation(m_ssl);
  ssl::BIO readBio(ssl::BIO_s_null());
  ssl::BIO writeBio(ssl::BIO_s_null());
  for (ssl::BIO* bio : {&readBio, &writeBio}) {
    ssl::BIO_set_callback_arg(*bio, reinterpret_cast<char*>(this));
    ssl::BIO_set_callback(*bio, &TlsInterfaceImpl::bioCallback_s);
  }
  ssl::SSL_set_bio(m_ssl, readBio, writeBio);
  m_carrierBlocking = true; // the handshake waits for the device's answers
  const int result = ssl::SSL_connect(m_ssl);
  m_carrierBlocking = false;
  // The result is stored before the check, so a failed handshake leaves isConnected() false.
  m_sslConnect = result;
  if (result <= 0)
    throw ssl::error("SSL_connect");
}

// Any earlier reader is stopped first. The flag is then polled every 10 ms, up to 500 times,
// before the start is reported as failed.
void TlsInterfaceImpl::startReaderThread() {
  stopReaderThread();
  m_readerThread = std::thread([this] { readerThread(); });
  for (int check = 0; check < 500; ++check) {
    std::this_thread::sleep_for(10ms);
    if (m_readerThreadRunning)
      return;
  }
  throw runtime_error("The background reader thread failed to start in a timely manner");
}

void TlsInterfaceImpl::processReadBuffer(std::vector<uint8_t>::const_iterator begin,
                                         std::vector<uint8_t>::const_iterator end) {
  std::lock_guard<std::mutex> lock(m_queueMutex);
  queueReport(Report(begin, end));
}

// wantRead is true only when SSL needs more input and the read callback stored no exception. This
// lets the caller tell a retry from a failure.
int TlsInterfaceImpl::readRecord(uint8_t* buffer, int length, bool& wantRead) {
  std::lock_guard<std::mutex> session(m_sslMutex);
  const int result = ssl::SSL_read(m_ssl, buffer, length);
  wantRead = result <= 0 && ssl::SSL_get_error(m_ssl, result) == ssl::SSL_ERROR_WANT_READ &&
             !m_bioCallback_read_exception;
  return result;
}

long TlsInterfaceImpl::bioCallback_s(ssl::BIO_* bio, int operation, const char* argp, int argi, long argl,
                                     long retvalue) {
  // The callback argument is the object stored in establish. Without one, the BIO's own return
  // value passes through unchanged.
  auto* self = reinterpret_cast<TlsInterfaceImpl*>(ssl::BIO_get_callback_arg(bio));
  return self ? self->bioCallback(bio, operation, argp, argi, argl, retvalue) : retvalue;
}

// BIO_CB_RETURN set means the call happens after the operation. Reads clear the retry flags and
// then mark a retry when bioCallback_read reports it would block, which SSL_read surfaces as
// SSL_ERROR_WANT_READ. Writes return bioCallback_write's result instead of the null BIO's.
long TlsInterfaceImpl::bioCallback(ssl::BIO_* bio, int operation, const char* argp, int argi, long, long retvalue) {
  if (!(operation & ssl::BIO_CB_RETURN))
    return 1; // before the operation: let it proceed
  if (operation == (ssl::BIO_CB_READ | ssl::BIO_CB_RETURN)) {
    ssl::BIO_clear_retry_flags(bio);
    const long result = bioCallback_read(reinterpret_cast<uint8_t*>(const_cast<char*>(argp)), argi);
    if (result == k_bioCallback_read_wouldBlock)
      ssl::BIO_set_retry_read(bio);
    return result;
  }
  if (operation == (ssl::BIO_CB_WRITE | ssl::BIO_CB_RETURN))
    return bioCallback_write(reinterpret_cast<const uint8_t*>(argp), argi);
  return retvalue;
}

} // namespace Inkora::Skrib
