// The Tablet's part of pen-data encryption: detecting the generation, the
// two key exchanges, starting a capture and decrypting.
#include <Inkora/Skrib/Tablet.hpp>

#include <Inkora/Skrib/ProtocolHelper.hpp>

#include <algorithm>
#include <functional>
#include <stdexcept>

namespace Inkora::Skrib {

using namespace ProtocolHelper;
using P = Protocol;

// Ends any running capture, detects the encryption generation if it is still unknown, runs the
// matching key exchange, waits until StartCapture may be sent and sends it. m_sessionId and
// m_captureStarted are set only after check() accepts the command, so a throw anywhere leaves no
// new session recorded.
void Tablet::startCapture(uint32_t sessionId) {
  std::lock_guard<std::recursive_mutex> lock(m_apiMutex);
  // Either handler passes this test; exchangeDH and exchangeRSA each require their own handler
  // later and throw if it is missing.
  if (!m_encryptionHandler && !m_encryptionHandler2)
    throw std::logic_error("cannot startCapture without an EncryptionHandler");
  if (m_encryptionType == Encryption_None)
    throw not_supported_error();
  Protocol p = protocol();
  // The session fields are cleared before endCaptureSequence runs, so a failure while ending still
  // leaves them marking no capture.
  if (m_status.statusCode == P::StatusCode_Capture) {
    m_sessionId = 0;
    m_captureStarted = false;
    endCaptureSequence();
  }
  // Detection runs only while the type is Encryption_Unknown. If it stores Encryption_None and
  // rethrows, later calls stop at the Encryption_None test above instead of probing again.
  if (m_encryptionType == Encryption_Unknown)
    detectEncryption();
  if (m_encryptionType == Encryption_DH)
    exchangeDH();
  else if (m_encryptionType == Encryption_RSA)
    exchangeRSA();
  if (!statusCanSend(m_status.statusCode, P::ReportId_StartCapture, OpDirection_Set))
    waitForWriting(P::ReportId_StartCapture);
  p.setStartCapture(sessionId);
  check();
  m_sessionId = sessionId;
  m_captureStarted = true;
}

// Decrypts in place with the handler of the detected generation. A missing handler, or an Unknown
// or None type, leaves the buffer unchanged.
void Tablet::decrypt(uint8_t* data) {
  switch (m_encryptionType.load()) {
  case Encryption_DH:
    if (m_encryptionHandler)
      m_encryptionHandler->decrypt(data);
    break;
  case Encryption_RSA:
    if (m_encryptionHandler2)
      m_encryptionHandler2->decrypt(data);
    break;
  default:
    break; // no keys: the data stays as received
  }
}

namespace {
// Reads the DH prime; any failure leaves it zero.
Protocol::DHprime readPrime(Protocol& p, const std::function<void()>& check) {
  try {
    Protocol::DHprime prime = p.getDHprime();
    check();
    return prime;
  } catch (...) {
    return Protocol::DHprime{};
  }
}
} // namespace

// The DH prime is probed first. If the prime is not a supported one, a readable encryption status
// means RSA. A failed status read marks the tablet Encryption_None and propagates the error.
void Tablet::detectEncryption() {
  Protocol p = protocol();
  const Protocol::DHprime prime = readPrime(p, [this] { check(); });
  if (supportsEncryption_DHprime(prime)) {
    m_encryptionType = Encryption_DH;
    return;
  }
  try {
    p.getEncryptionStatus();
    check();
  } catch (...) {
    m_encryptionType = Encryption_None;
    throw;
  }
  m_encryptionType = Encryption_RSA;
}

void Tablet::exchangeDH() {
  if (!m_encryptionHandler)
    throw runtime_error("no encryption handler supplied");
  Protocol p = protocol();
  // When the handler asks for it, the prime and base are read from the tablet. Because the prime
  // comes through readPrime, a failed read passes the default prime to setDH rather than throwing.
  if (m_encryptionHandler->requireDH()) {
    const Protocol::DHprime prime = readPrime(p, [this] { check(); });
    const Protocol::DHbase base = p.getDHbase();
    check();
    m_encryptionHandler->setDH(prime, base);
  }
  const Protocol::PublicKey hostPublicKey = m_encryptionHandler->generateHostPublicKey();
  if (!statusCanSend(m_status.statusCode, P::ReportId_HostPublicKey, OpDirection_Set))
    waitForWriting(P::ReportId_HostPublicKey);
  p.setHostPublicKey(hostPublicKey);
  // The returned status is stored so that later statusCanSend checks start from the tablet's
  // current state.
  m_status = waitForStatusToSend(p, P::ReportId_DevicePublicKey, OpDirection_Get, m_retries, m_sleepBetweenRetries);
  const Protocol::PublicKey devicePublicKey = p.getDevicePublicKey();
  check();
  // After the shared key is computed, decrypt can use this handler for Encryption_DH data.
  m_encryptionHandler->computeSharedKey(devicePublicKey);
}

void Tablet::exchangeRSA() {
  if (!m_encryptionHandler2)
    throw runtime_error("no encryption handler supplied");
  Protocol p = protocol();
  P::SymmetricKeyType symmetric = P::SymmetricKeyType_AES256;
  P::AsymmetricPaddingType padding = P::AsymmetricPaddingType_OAEP;
  P::AsymmetricKeyType asymmetric = P::AsymmetricKeyType_RSA2048;
  // The handler may overwrite the three defaults through its reference parameters. The chosen
  // values are the ones sent to the tablet.
  m_encryptionHandler2->getParameters(symmetric, padding, asymmetric);
  // Modulus length in bytes is bits / 8; for example, RSA1536 gives 1536 / 8 = 192. This length
  // later bounds how much session key is read back.
  switch (asymmetric) {
  case P::AsymmetricKeyType_RSA1024: m_rsaModulusLength = 128; break;
  case P::AsymmetricKeyType_RSA1536: m_rsaModulusLength = 192; break;
  case P::AsymmetricKeyType_RSA2048: m_rsaModulusLength = 256; break;
  default: throw std::logic_error("unknown AsymmetricKeyType value");
  }
  if (!statusCanSend(m_status.statusCode, P::ReportId_EncryptionCommand, OpDirection_Set))
    waitForWriting(P::ReportId_EncryptionCommand);
  p.setEncryptionCommand(P::EncryptionCommand::initializeSetEncryptionType(symmetric, padding, asymmetric));
  check();

  const std::vector<uint8_t> exponent = m_encryptionHandler2->getPublicExponent();
  // The exponent must be 1 to 64 bytes because it goes out as a single parameter block whose
  // length is cast to uint8_t.
  if (exponent.empty())
    throw std::logic_error("invalid exponent");
  if (exponent.size() > 64)
    throw std::logic_error("exponent longer than 64 bytes");
  const std::vector<uint8_t> modulus = m_encryptionHandler2->generatePublicKey();
  p.setEncryptionCommand(P::EncryptionCommand::initializeSetParameterBlock(
      P::EncryptionCommandParameterBlockIndex_RSAe, static_cast<uint8_t>(exponent.size()), exponent.data()));
  check();
  // The modulus is sent in 64-byte RSAn blocks. A 256-byte modulus goes as offsets 0, 64, 128 and
  // 192; a 200-byte one would end with an 8-byte block.
  for (size_t offset = 0; offset < modulus.size(); offset += 64) {
    const size_t length = std::min<size_t>(64, modulus.size() - offset);
    p.setEncryptionCommand(P::EncryptionCommand::initializeSetParameterBlock(
        P::EncryptionCommandParameterBlockIndex_RSAn, static_cast<uint8_t>(length), modulus.data() + offset));
    check();
  }
  const P::EncryptionStatus uploaded = p.getEncryptionStatus();
  // Both upload status codes must be zero for the key to count as accepted.
  if (uploaded.statusCodeRSAe != 0 || uploaded.statusCodeRSAn != 0)
    throw runtime_error("failed up upload public key");

  // Finishing: the tablet generates the session key and offers it encrypted.
  if (m_encryptionType != Encryption_RSA)
    throw std::logic_error("invalid encryptionType value");
  // The overall wait is m_retries * m_sleepBetweenRetries, the same budget the retry loop itself
  // spends.
  const P::EncryptionStatus generated = generateSymmetricKeyAndWaitForEncryptionStatus(
      p, m_retries, m_sleepBetweenRetries, m_retries * m_sleepBetweenRetries);
  if (generated.statusCodeRSAc != P::StatusCodeRSA_Ready)
    throw runtime_error("statusCodeRSAc != Protocol::StatusCodeRSA_Ready");
  std::vector<uint8_t> sessionKey;
  sessionKey.reserve(m_rsaModulusLength);
  // RSAc blocks are requested by increasing index until m_rsaModulusLength bytes are collected;
  // 64-byte blocks for a 256-byte key take indexes 0 to 3. The index == 255 test stops the uint8_t
  // counter before it could wrap.
  for (uint8_t index = 0; sessionKey.size() < m_rsaModulusLength; ++index) {
    p.setEncryptionCommand(
        P::EncryptionCommand::initializeGetParameterBlock(P::EncryptionCommandParameterBlockIndex_RSAc, index));
    const P::EncryptionCommand block = p.getEncryptionCommand(P::EncryptionCommandNumber_GetParameterBlock);
    // A block of no bytes would never fill the key; more bytes than the key
    // still lacks are cut.
    const size_t length = std::min<size_t>({block.lengthOrIndex, block.data.size(), m_rsaModulusLength - sessionKey.size()});
    if (length == 0 || index == 255)
      throw runtime_error("the tablet's session key could not be read back");
    sessionKey.insert(sessionKey.end(), block.data.begin(), block.data.begin() + static_cast<std::ptrdiff_t>(length));
  }
  m_encryptionHandler2->computeSessionKey(sessionKey);
}

} // namespace Inkora::Skrib
