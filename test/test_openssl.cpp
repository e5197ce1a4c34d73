// The OpenSSL facade: owners, handle rules, error texts and a few forwards.
#include <Inkora/OpenSSL.hpp>

#include <gtest/gtest.h>

#include <cstring>

namespace ssl = Inkora::OpenSSL;

TEST(OpenSSLFacade, BigNumbersAndOwners) {
  // A default-constructed BIGNUM already owns a number, so it tests true. Its value is zero, which
  // takes 0 bytes.
  ssl::BIGNUM n;
  EXPECT_TRUE(n);
  EXPECT_EQ(ssl::BN_num_bytes(n), 0u);
  ssl::BN_set_word(n, 255);
  EXPECT_EQ(ssl::BN_num_bytes(n), 1u);
  // 256 is 0x0100 and needs two bytes. BN_bn2bin writes big-endian, so out[0] is 1.
  ssl::BN_set_word(n, 256);
  EXPECT_EQ(ssl::BN_num_bytes(n), 2u);
  uint8_t out[2] = {};
  EXPECT_EQ(ssl::BN_bn2bin(n, out), 2u);
  EXPECT_EQ(out[0], 1);
  const uint8_t be[3] = {0x01, 0x00, 0x01};
  // Reads the three big-endian bytes as 0x010001. The null third argument asks for a new number.
  const ssl::BIGNUM e = ssl::BN_bin2bn(be, 3, nullptr);
  EXPECT_EQ(ssl::BN_num_bytes(e), 3u);

  ssl::BIGNUM moved(std::move(n));
  EXPECT_FALSE(n);
  EXPECT_TRUE(moved);
  // move() hands out the raw pointer and empties the owner. Adopting that pointer into a new owner
  // keeps exactly one owner to free it.
  ssl::BIGNUM_* raw = moved.move();
  EXPECT_FALSE(moved);
  ssl::BIGNUM adopted(raw); // freed once, by the new owner
  EXPECT_TRUE(adopted);
}

TEST(OpenSSLFacade, SessionsBiosAndKeys) {
  ssl::SSL none;
  EXPECT_FALSE(none);

  ssl::SSL_library_init();
  ssl::SSL_CTX context(ssl::TLSv1_2_client_method());
  ASSERT_NE(context.get(), nullptr);
  ssl::SSL session(context);
  EXPECT_TRUE(session);
  ssl::BIO readBio(ssl::BIO_s_null());
  ssl::BIO writeBio(ssl::BIO_s_null());
  // SSL_set_bio takes ownership of both BIOs and leaves their wrappers empty, so the wrappers do
  // not free them a second time.
  ssl::SSL_set_bio(session, readBio, writeBio);
  EXPECT_FALSE(readBio); // the session owns both now
  EXPECT_FALSE(writeBio);
  // No handshake has taken place, so there is no peer certificate. The wrapper throws ssl::error
  // instead of returning null.
  EXPECT_THROW(ssl::SSL_get_peer_certificate(session), ssl::error);

  ssl::AES_KEY key;
  const uint8_t secret[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  // Only block[0] is 42; the other fifteen bytes are zero.
  uint8_t block[16] = {42};
  uint8_t original[16];
  std::memcpy(original, block, 16);
  ssl::AES_set_encrypt_key(secret, 128, key);
  // Encryption and decryption run in place. A separate key made by AES_set_decrypt_key is needed
  // to get the original block back.
  ssl::AES_encrypt(block, block, key);
  EXPECT_NE(std::memcmp(block, original, 16), 0);
  ssl::AES_KEY decryptKey;
  ssl::AES_set_decrypt_key(secret, 128, decryptKey);
  ssl::AES_decrypt(block, block, decryptKey);
  EXPECT_EQ(std::memcmp(block, original, 16), 0);
  ssl::AES_KEY movedKey(std::move(decryptKey));
  EXPECT_NE(movedKey.get(), nullptr);
}

TEST(OpenSSLFacade, ErrorsAndLoader) {
  // An error is built from an OpenSSL error code. The optional context string is put in front of
  // what() as "SSL_connect: ".
  const ssl::error zero(0ul);
  EXPECT_STREQ(zero.code().category().name(), "OpenSSL");
  EXPECT_FALSE(std::string(zero.what()).empty()); // OpenSSL's text for code 0
  const ssl::error withContext(0ul, "SSL_connect");
  // rfind with start position 0 returns 0 only when the text begins with the prefix.
  EXPECT_EQ(std::string(withContext.what()).rfind("SSL_connect: ", 0), 0u);
  EXPECT_TRUE(ssl::Loader::isLoaded());
  // Once the libraries are loaded, constructing another Loader must not throw.
  EXPECT_NO_THROW(ssl::Loader());
  EXPECT_STREQ(ssl::LoaderError().what(),
               "OpenSSL operations are unavailable as the libraries cannot be loaded (not present?)");
  uint8_t wiped[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // The fill value comes before the size, unlike the usual memset_s argument order.
  ssl::memset_s(wiped, 0, sizeof wiped);
  for (uint8_t b : wiped)
    EXPECT_EQ(b, 0);
}

TEST(OpenSSLFacade, RsaKeyAndSelfSignedCertificate) {
  ssl::RSA rsa;
  ssl::BIGNUM exponent;
  ssl::BN_set_word(exponent, ssl::RSA_F4);
  // A 1024-bit key gives RSA_size 128 bytes. RSA_F4 is the common exponent 65537.
  ASSERT_EQ(ssl::RSA_generate_key_ex(rsa, 1024, exponent, nullptr), 1);
  EXPECT_EQ(ssl::RSA_size(rsa), 128u);
  ssl::EVP_PKEY pkey;
  // The RSA is passed by rvalue, and afterwards pkey owns it.
  ASSERT_EQ(ssl::EVP_PKEY_assign_RSA(pkey, std::move(rsa)), 1);
  EXPECT_FALSE(rsa); // the key owns it
  ssl::X509 certificate;
  // The version is zero-based, so 2 means an X.509 v3 certificate.
  EXPECT_EQ(ssl::X509_set_version(certificate, 2), 1);
  EXPECT_EQ(ssl::ASN1_INTEGER_set(ssl::X509_get_serialNumber(certificate), 1), 1);
  EXPECT_NE(ssl::X509_time_adj_ex(ssl::X509_get_notBefore(certificate), 0, 0, nullptr), nullptr);
  // With a null time argument both offsets count from now, so the certificate is valid from now
  // for 30 days.
  EXPECT_NE(ssl::X509_time_adj_ex(ssl::X509_get_notAfter(certificate), 30, 0, nullptr), nullptr);
  EXPECT_EQ(ssl::X509_set_pubkey(certificate, pkey), 1);
  ssl::X509_NAME_* name = ssl::X509_get_subject_name(certificate);
  const char* org = "Inkora Co.,Ltd.";
  EXPECT_EQ(ssl::X509_NAME_add_entry_by_txt(name, "O", ssl::MBSTRING_ASC, reinterpret_cast<const uint8_t*>(org), -1,
                                            -1, 0),
            1);
  // Setting the issuer to the subject and signing with the certificate's own key makes it
  // self-signed.
  EXPECT_EQ(ssl::X509_set_issuer_name(certificate, name), 1);
  EXPECT_GT(ssl::X509_sign(certificate, pkey, ssl::EVP_sha256()), 0);
}
