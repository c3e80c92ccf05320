// Keys: equality by value, external forms, PEM, generation, and RSA encryption of single blocks
// (PKCS#1 v1.5 as the aid fingerprint uses it, OAEP, raw).

#include "security/SecKey.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstring>
#include <vector>

#include "SecurityTestSupport.h"
#include "security/SecCertificate.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestSupport.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using sectest::fromHex;
using sectest::toHex;
using testsupport::testPKI;

// A fixed RSA-1024 key with ciphertexts made outside this library.
const char kKnownKeyPEM[] = "-----BEGIN PRIVATE KEY-----\n"
                            "MIICdgIBADANBgkqhkiG9w0BAQEFAASCAmAwggJcAgEAAoGBALtNfLs6ZklLQYTX\n"
                            "8BfNX6zKaXq3bbE30/ZbOWLK7jv3owCVs8S7aN5V64bgfnL1LuTLmoXV79o5QeRc\n"
                            "EgLdB8FYn4oJ1rJPYdamrfx3WPvaGyJhWuzROCHC6y3ftRtSuUnRpTO9fOH/f1AK\n"
                            "1iz/DwLI1ywVHNcNJewz/1Bg3r1zAgMBAAECgYBBHmqMKXygZNKtnemyTMvDpkfP\n"
                            "y3AOmgtObl7gMw9qt+jq7iEm98U474RIS0qLKyUXlJXvi/as1xVKkJwOdMwZ2rVD\n"
                            "BeMHiD2tlouVJsBgkAQYMQEhiORxsL7jg7QjvKgZtfyHS5mTKhXq+KCfXpwgwbbN\n"
                            "CuC+/WYGvDxL+4fS6QJBAO1aPzAdLY+r7KL2rggM5hVr+1MHWXRXVYsNSWNB/JX9\n"
                            "uTkOD29UVYHGHvyKy3zHQL0c9KI9L/uHgYPSzFodeo0CQQDKBJzj4YX4coO2j2mk\n"
                            "rqOT7/e1Z8g8k48BW2akbenAyl55Q2O3gOg4orhV/hS5IFFBOXMftgyXQNLnxx/d\n"
                            "Oxf/AkB7/bUcsWFnuGx6BVuMoRBhCHPWP/SfLjBl358C1ynYQR9NiubNRcUVciYl\n"
                            "z2vV11Eeec3iIwy53WPvNWPDf7rRAkEAxodT+2rFMsyu/fjgFBP/80FvSJoOIOHO\n"
                            "NsIxE8RkZK87uqXsWAjZrdbTmsaQbQICeDvSFEbfBsGQwnBgsxQA1wJAOZSt8CNU\n"
                            "7VBrP0SD74VAYaWcyLKTCexvGEM5S0km6XLoW/Ynos3kMFqwc+nggGPmOPDCIW+D\n"
                            "Oo9ND9zjaG4QSA==\n"
                            "-----END PRIVATE KEY-----\n";
// PKCS#1 v1.5 encryption of "known answer for the RSA test" under that key.
const char kKnownPKCS1Cipher[] =
    "3e4baeb8eb56bbd2c022a4463cd02e072c42b36dac96f527e266e393387812a91258ca9324e72a7088ee3983252608f3"
    "5522a1fe8793fcb3d27ed6efce3db3fa76d3c6e9dfcd5e1026e372f0b090256550b443527b514eae4a87acc7088cf358"
    "b17dd60dd2ee6da62d59a3d88e10c7af52f2d66b82cd92d9aa2cd9a8faa39080";
// m^e mod n for m = "raw RSA block, no padding" read as a big-endian number.
const char kKnownRawCipher[] =
    "428dac6294e6dfb3478caa85000662504504229692fdf6adb5dd0c12329708a7f6ed4978516c4da8b6868259fc128a37"
    "7785e0025553f52ab1e55fe6b494abca488a4df1e9513280348dee37752802d16ee39fc94f20f13950d01093079103c9"
    "38ea8e649f24ca34c8f75cddfc752de1246e8e37c2fb3db03568b91c561d2b55";

SecKeyRef knownKey() {
    static SecKeyRef key = detail::keyFromPEM(kKnownKeyPEM);
    return key;
}

SecKeyRef rsaLeafPublicKey() {
    return SecCertificateCopyKey(SecCertificateCreateWithData(testPKI().rsaLeaf.data()));
}

SecKeyRef rsaLeafPrivateKey() {
    return detail::keyFromPEM(testPKI().rsaLeaf.keyPEM);
}

Bytes encrypt(const SecKeyRef& key, SecPadding padding, const Bytes& plain, OSStatus* status = nullptr) {
    Bytes out(SecKeyGetBlockSize(key) + 8);
    std::size_t length = out.size();
    OSStatus s = SecKeyEncrypt(key, padding, plain.data(), plain.size(), out.data(), &length);
    if (status) *status = s;
    if (s != errSecSuccess) return {};
    out.resize(length);
    return out;
}

Bytes decrypt(const SecKeyRef& key, SecPadding padding, const Bytes& cipher, OSStatus* status = nullptr) {
    Bytes out(SecKeyGetBlockSize(key) + 8);
    std::size_t length = out.size();
    OSStatus s = SecKeyDecrypt(key, padding, cipher.data(), cipher.size(), out.data(), &length);
    if (status) *status = s;
    if (s != errSecSuccess) return {};
    out.resize(length);
    return out;
}

Bytes bytesOf(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

TEST(SecKey, BlockSizeIsTheModulusLength) {
    ASSERT_TRUE(knownKey());
    EXPECT_EQ(SecKeyGetBlockSize(knownKey()), 128u);
    EXPECT_EQ(SecKeyGetBlockSize(rsaLeafPublicKey()), 128u);
    EXPECT_EQ(SecKeyGetBlockSize(nullptr), 0u);
    auto big = SecKeyCreateRandomKey({{kSecAttrKeyType, kSecAttrKeyTypeRSA}, {kSecAttrKeySizeInBits, 2048}},
                                     nullptr);
    ASSERT_TRUE(big);
    EXPECT_EQ(SecKeyGetBlockSize(big), 256u);
    EXPECT_EQ(big->bits(), 2048);
}

TEST(SecKey, DecryptsAKnownPKCS1CipherText) {
    OSStatus status;
    Bytes plain = decrypt(knownKey(), kSecPaddingPKCS1, fromHex(kKnownPKCS1Cipher), &status);
    ASSERT_EQ(status, errSecSuccess);
    EXPECT_EQ(std::string(plain.begin(), plain.end()), "known answer for the RSA test");
}

TEST(SecKey, RawEncryptionMatchesAKnownAnswer) {
    auto publicKey = SecKeyCopyPublicKey(knownKey());
    Bytes cipher = encrypt(publicKey, kSecPaddingNone, bytesOf("raw RSA block, no padding"));
    EXPECT_EQ(toHex(cipher), kKnownRawCipher);
    Bytes plain = decrypt(knownKey(), kSecPaddingNone, cipher);
    ASSERT_EQ(plain.size(), 128u);
    EXPECT_EQ(std::string(plain.end() - 25, plain.end()), "raw RSA block, no padding");
}

TEST(SecKey, PKCS1RoundTripsAtEveryBoundary) {
    auto publicKey = rsaLeafPublicKey();
    auto privateKey = rsaLeafPrivateKey();
    ASSERT_TRUE(publicKey && privateKey);
    const std::size_t k = SecKeyGetBlockSize(publicKey);
    for (std::size_t length : {std::size_t(0), std::size_t(1), k - 12, k - 11}) {
        Bytes plain(length);
        for (std::size_t i = 0; i < length; ++i) plain[i] = static_cast<std::uint8_t>(i * 13 + 7);
        OSStatus status;
        Bytes cipher = encrypt(publicKey, kSecPaddingPKCS1, plain, &status);
        ASSERT_EQ(status, errSecSuccess) << length;
        EXPECT_EQ(cipher.size(), k);
        EXPECT_EQ(decrypt(privateKey, kSecPaddingPKCS1, cipher), plain) << length;
    }
    OSStatus status;
    encrypt(publicKey, kSecPaddingPKCS1, Bytes(k - 10, 1), &status);
    EXPECT_EQ(status, errSecParam);
}

TEST(SecKey, PKCS1PaddingIsRandomised) {
    auto publicKey = rsaLeafPublicKey();
    Bytes plain = bytesOf("same message");
    EXPECT_NE(encrypt(publicKey, kSecPaddingPKCS1, plain), encrypt(publicKey, kSecPaddingPKCS1, plain));
}

TEST(SecKey, ChunkedEncryptionTheWayTheFingerprintDoesIt) {
    // Chunks of k - 12 bytes, each encrypted to k bytes: 117 bytes make two chunks.
    auto publicKey = rsaLeafPublicKey();
    auto privateKey = rsaLeafPrivateKey();
    const std::size_t k = SecKeyGetBlockSize(publicKey);
    Bytes message(k - 12 + 1);
    for (std::size_t i = 0; i < message.size(); ++i) message[i] = static_cast<std::uint8_t>('a' + i % 26);
    Bytes cipher;
    for (std::size_t at = 0; at < message.size(); at += k - 12) {
        Bytes chunk(message.begin() + at, message.begin() + std::min(message.size(), at + k - 12));
        Bytes block = encrypt(publicKey, kSecPaddingPKCS1, chunk);
        ASSERT_EQ(block.size(), k);
        cipher.insert(cipher.end(), block.begin(), block.end());
    }
    EXPECT_EQ(cipher.size(), 2 * k);
    Bytes back;
    for (std::size_t at = 0; at < cipher.size(); at += k) {
        Bytes plain =
            decrypt(privateKey, kSecPaddingPKCS1, Bytes(cipher.begin() + at, cipher.begin() + at + k));
        back.insert(back.end(), plain.begin(), plain.end());
    }
    EXPECT_EQ(back, message);
}

TEST(SecKey, OAEPRoundTripsAndLimitsThePlaintext) {
    auto publicKey = rsaLeafPublicKey();
    auto privateKey = rsaLeafPrivateKey();
    const std::size_t k = SecKeyGetBlockSize(publicKey);
    Bytes plain(k - 42, 0x42);
    Bytes cipher = encrypt(publicKey, kSecPaddingOAEP, plain);
    ASSERT_EQ(cipher.size(), k);
    EXPECT_EQ(decrypt(privateKey, kSecPaddingOAEP, cipher), plain);
    OSStatus status;
    encrypt(publicKey, kSecPaddingOAEP, Bytes(k - 41, 1), &status);
    EXPECT_EQ(status, errSecParam);
    // A PKCS#1 block does not decrypt as OAEP.
    decrypt(privateKey, kSecPaddingOAEP, encrypt(publicKey, kSecPaddingPKCS1, plain), &status);
    EXPECT_EQ(status, errSecDecode);
}

TEST(SecKey, EncryptionRefusesBadArguments) {
    auto publicKey = rsaLeafPublicKey();
    Bytes plain(10, 1);
    Bytes out(128);
    std::size_t length = 127;
    EXPECT_EQ(SecKeyEncrypt(publicKey, kSecPaddingPKCS1, plain.data(), plain.size(), out.data(), &length),
              errSecParam);
    length = 128;
    EXPECT_EQ(SecKeyEncrypt(nullptr, kSecPaddingPKCS1, plain.data(), plain.size(), out.data(), &length),
              errSecParam);
    EXPECT_EQ(SecKeyEncrypt(publicKey, kSecPaddingPKCS1, plain.data(), plain.size(), nullptr, &length),
              errSecParam);
    EXPECT_EQ(SecKeyEncrypt(publicKey, kSecPaddingPKCS1, plain.data(), plain.size(), out.data(), nullptr),
              errSecParam);
    EXPECT_EQ(
        SecKeyEncrypt(publicKey, static_cast<SecPadding>(9), plain.data(), plain.size(), out.data(), &length),
        errSecParam);
    // A raw block must be below the modulus.
    Bytes tooBig(128, 0xFF);
    EXPECT_EQ(SecKeyEncrypt(publicKey, kSecPaddingNone, tooBig.data(), tooBig.size(), out.data(), &length),
              errSecParam);
    // Elliptic-curve keys do not encrypt.
    auto ecKey = SecCertificateCopyKey(SecCertificateCreateWithData(testPKI().leaf.data()));
    ASSERT_TRUE(ecKey);
    EXPECT_EQ(SecKeyEncrypt(ecKey, kSecPaddingPKCS1, plain.data(), plain.size(), out.data(), &length),
              errSecUnimplemented);
}

TEST(SecKey, DecryptionRefusesBadArguments) {
    auto publicKey = rsaLeafPublicKey();
    auto privateKey = rsaLeafPrivateKey();
    Bytes cipher = encrypt(publicKey, kSecPaddingPKCS1, bytesOf("secret"));
    OSStatus status;
    decrypt(publicKey, kSecPaddingPKCS1, cipher, &status);
    EXPECT_EQ(status, errSecParam);
    decrypt(privateKey, kSecPaddingPKCS1, Bytes(cipher.begin(), cipher.end() - 1), &status);
    EXPECT_EQ(status, errSecParam);
    // Too little room for the plaintext.
    Bytes out(3);
    std::size_t length = out.size();
    EXPECT_EQ(SecKeyDecrypt(privateKey, kSecPaddingPKCS1, cipher.data(), cipher.size(), out.data(), &length),
              errSecParam);
    // Another key's ciphertext does not decrypt (or, very rarely, gives other bytes).
    Bytes otherCipher = encrypt(SecKeyCopyPublicKey(knownKey()), kSecPaddingPKCS1, bytesOf("secret"));
    Bytes plain = decrypt(privateKey, kSecPaddingPKCS1, otherCipher, &status);
    EXPECT_TRUE(status == errSecDecode || plain != bytesOf("secret"));
}

TEST(SecKey, KeysCompareByValue) {
    const auto& pki = testPKI();
    auto fromLeaf = SecCertificateCopyKey(SecCertificateCreateWithData(pki.leaf.data()));
    auto fromLeafAgain = SecCertificateCopyKey(SecCertificateCreateWithData(pki.leaf.data()));
    auto fromRenewed = SecCertificateCopyKey(SecCertificateCreateWithData(pki.renewedLeaf.data()));
    auto fromOther = SecCertificateCopyKey(SecCertificateCreateWithData(pki.otherLeaf.data()));
    auto privateLeaf = detail::keyFromPEM(pki.leaf.keyPEM);
    ASSERT_TRUE(fromLeaf && fromLeafAgain && fromRenewed && fromOther && privateLeaf);
    EXPECT_NE(fromLeaf.get(), fromLeafAgain.get());
    EXPECT_TRUE(fromLeaf->isEqual(*fromLeafAgain));
    EXPECT_EQ(fromLeaf->hash(), fromLeafAgain->hash());
    EXPECT_TRUE(fromLeaf->isEqual(*fromRenewed));  // a renewed certificate with the same key
    EXPECT_FALSE(fromLeaf->isEqual(*fromOther));
    EXPECT_FALSE(fromLeaf->isEqual(*privateLeaf));  // a private key is not its public key
    EXPECT_TRUE(fromLeaf->isEqual(*SecKeyCopyPublicKey(privateLeaf)));
    EXPECT_TRUE(objectsEqual(fromLeaf, fromRenewed));
    EXPECT_FALSE(fromLeaf->isEqual(*SecCertificateCreateWithData(pki.leaf.data())));
    auto rsa = rsaLeafPublicKey();
    EXPECT_FALSE(fromLeaf->isEqual(*rsa));
    EXPECT_EQ(sectest::toHex(fromLeaf->publicKeyInfo()),
              sectest::toHex(sectest::dataOf(pki.leaf.publicKeyDER)));
}

TEST(SecKey, ExternalRepresentationsRoundTrip) {
    struct Case {
        SecKeyRef key;
        const char* type;
        std::size_t expectedLength;  // 0: any
    };
    auto ec384 =
        SecKeyCreateRandomKey({{kSecAttrKeyType, kSecAttrKeyTypeEC}, {kSecAttrKeySizeInBits, 384}}, nullptr);
    auto ec256 = detail::keyFromPEM(testPKI().leaf.keyPEM);
    ASSERT_TRUE(ec384 && ec256);
    const Case cases[] = {
        {knownKey(), kSecAttrKeyTypeRSA, 0}, {SecKeyCopyPublicKey(knownKey()), kSecAttrKeyTypeRSA, 140},
        {ec256, kSecAttrKeyTypeEC, 97},      {SecKeyCopyPublicKey(ec256), kSecAttrKeyTypeEC, 65},
        {ec384, kSecAttrKeyTypeEC, 145},     {SecKeyCopyPublicKey(ec384), kSecAttrKeyTypeEC, 97},
    };
    for (const auto& c : cases) {
        Ref<NSError> error;
        auto data = SecKeyCopyExternalRepresentation(c.key, &error);
        ASSERT_TRUE(data) << c.key->description();
        if (c.expectedLength) {
            EXPECT_EQ(data->length(), c.expectedLength) << c.key->description();
        }
        Dictionary attributes{
            {kSecAttrKeyType, c.type},
            {kSecAttrKeyClass, c.key->isPrivate() ? kSecAttrKeyClassPrivate : kSecAttrKeyClassPublic}};
        auto back = SecKeyCreateWithData(*data, attributes, &error);
        ASSERT_TRUE(back) << c.key->description() << " " << (error ? error->description() : "");
        EXPECT_TRUE(back->isEqual(*c.key)) << c.key->description();
    }
}

TEST(SecKey, CreateWithDataAcceptsStandardEncodingsToo) {
    const auto& leaf = testPKI().rsaLeaf;
    auto key = SecKeyCreateWithData(
        sectest::dataOf(leaf.publicKeyDER),
        {{kSecAttrKeyType, kSecAttrKeyTypeRSA}, {kSecAttrKeyClass, kSecAttrKeyClassPublic}}, nullptr);
    ASSERT_TRUE(key);
    EXPECT_TRUE(key->isEqual(*rsaLeafPublicKey()));
}

TEST(SecKey, CreateWithDataRefusesMismatchesAndGarbage) {
    auto rsaPublic = *SecKeyCopyExternalRepresentation(SecKeyCopyPublicKey(knownKey()), nullptr);
    auto ecPublic = *SecKeyCopyExternalRepresentation(
        SecKeyCopyPublicKey(detail::keyFromPEM(testPKI().leaf.keyPEM)), nullptr);
    Dictionary rsaPub{{kSecAttrKeyType, kSecAttrKeyTypeRSA}, {kSecAttrKeyClass, kSecAttrKeyClassPublic}};
    Dictionary rsaPriv{{kSecAttrKeyType, kSecAttrKeyTypeRSA}, {kSecAttrKeyClass, kSecAttrKeyClassPrivate}};
    Dictionary ecPub{{kSecAttrKeyType, kSecAttrKeyTypeEC}, {kSecAttrKeyClass, kSecAttrKeyClassPublic}};
    Ref<NSError> error;
    EXPECT_FALSE(SecKeyCreateWithData(rsaPublic, rsaPriv, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), NSOSStatusErrorDomain);
    EXPECT_EQ(error->code(), errSecDecode);
    EXPECT_FALSE(SecKeyCreateWithData(rsaPublic, ecPub, nullptr));
    EXPECT_FALSE(SecKeyCreateWithData(ecPublic, rsaPub, nullptr));
    EXPECT_FALSE(SecKeyCreateWithData(rsaPublic, {{kSecAttrKeyType, "99"}, {kSecAttrKeyClass, "0"}}, &error));
    EXPECT_EQ(error->code(), errSecParam);
    EXPECT_FALSE(SecKeyCreateWithData(rsaPublic, {{kSecAttrKeyType, kSecAttrKeyTypeRSA}}, nullptr));
    EXPECT_FALSE(SecKeyCreateWithData(NSData(), rsaPub, nullptr));
    // A point that is not on the curve.
    NSData offCurve = ecPublic;
    offCurve.mutableBytes()[64] ^= 1;
    EXPECT_FALSE(SecKeyCreateWithData(offCurve, ecPub, nullptr));
    // Trailing bytes.
    NSData trailing = rsaPublic;
    trailing.appendBytes("x", 1);
    EXPECT_FALSE(SecKeyCreateWithData(trailing, rsaPub, nullptr));
}

TEST(SecKey, HostileKeyDataNeverCrashes) {
    auto rsaPrivate = *SecKeyCopyExternalRepresentation(knownKey(), nullptr);
    auto rsaPublic = *SecKeyCopyExternalRepresentation(SecKeyCopyPublicKey(knownKey()), nullptr);
    auto ecPrivate = *SecKeyCopyExternalRepresentation(detail::keyFromPEM(testPKI().leaf.keyPEM), nullptr);
    const std::pair<NSData, Dictionary> seeds[] = {
        {rsaPrivate, {{kSecAttrKeyType, kSecAttrKeyTypeRSA}, {kSecAttrKeyClass, kSecAttrKeyClassPrivate}}},
        {rsaPublic, {{kSecAttrKeyType, kSecAttrKeyTypeRSA}, {kSecAttrKeyClass, kSecAttrKeyClassPublic}}},
        {ecPrivate, {{kSecAttrKeyType, kSecAttrKeyTypeEC}, {kSecAttrKeyClass, kSecAttrKeyClassPrivate}}},
        {sectest::dataOf(testPKI().leaf.publicKeyDER),
         {{kSecAttrKeyType, kSecAttrKeyTypeEC}, {kSecAttrKeyClass, kSecAttrKeyClassPublic}}},
    };
    int made = 0;
    for (const auto& [seed, attributes] : seeds) {
        for (unsigned i = 0; i < 400; ++i) {
            std::string mutated = testsupport::mutate(seed.toString(), i);
            Ref<NSError> error;
            auto key = SecKeyCreateWithData(sectest::dataOf(mutated), attributes, &error);
            if (key) {
                ++made;
                EXPECT_GT(SecKeyGetBlockSize(key), 0u);
            } else {
                ASSERT_TRUE(error);
            }
            (void)detail::keyFromDER(sectest::dataOf(mutated));
            (void)detail::keyFromPEM(mutated);
        }
    }
    SUCCEED() << made << " mutated keys still parsed";
}

TEST(SecKey, PEMRoundTripsAndRefusesGarbage) {
    auto privateKey = detail::keyFromPEM(testPKI().rsaLeaf.keyPEM);
    ASSERT_TRUE(privateKey);
    EXPECT_TRUE(privateKey->isPrivate());
    std::string publicPEM = detail::keyToPEM(SecKeyCopyPublicKey(privateKey));
    EXPECT_NE(publicPEM.find("BEGIN PUBLIC KEY"), std::string::npos);
    auto publicKey = detail::keyFromPEM(publicPEM);
    ASSERT_TRUE(publicKey);
    EXPECT_FALSE(publicKey->isPrivate());
    EXPECT_TRUE(publicKey->isEqual(*rsaLeafPublicKey()));
    auto again = detail::keyFromPEM(detail::keyToPEM(privateKey));
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->isEqual(*privateKey));
    EXPECT_FALSE(detail::keyFromPEM(""));
    EXPECT_FALSE(detail::keyFromPEM("-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n"));
    EXPECT_FALSE(detail::keyFromPEM(testPKI().leaf.pem));  // a certificate is not a key
    EXPECT_FALSE(detail::keyFromDER(NSData()));
}

TEST(SecKey, AnEncryptedPEMKeyIsRefusedWithoutAPrompt) {
    BIO* bio = BIO_new(BIO_s_mem());
    ASSERT_EQ(PEM_write_bio_PKCS8PrivateKey(bio, knownKey()->pkey(), EVP_aes_128_cbc(),
                                            const_cast<char*>("pw"), 2, nullptr, nullptr),
              1);
    char* text = nullptr;
    long length = BIO_get_mem_data(bio, &text);
    std::string pem(text, static_cast<std::size_t>(length));
    BIO_free(bio);
    ASSERT_NE(pem.find("ENCRYPTED"), std::string::npos);
    EXPECT_FALSE(detail::keyFromPEM(pem));
}

TEST(SecKey, RandomKeysOfEachKind) {
    Ref<NSError> error;
    auto rsa =
        SecKeyCreateRandomKey({{kSecAttrKeyType, kSecAttrKeyTypeRSA}, {kSecAttrKeySizeInBits, 1024}}, &error);
    ASSERT_TRUE(rsa);
    EXPECT_TRUE(rsa->isPrivate());
    EXPECT_EQ(rsa->type(), SecKey::Type::RSA);
    EXPECT_EQ(rsa->bits(), 1024);
    auto ec = SecKeyCreateRandomKey({{kSecAttrKeyType, kSecAttrKeyTypeECSECPrimeRandom}}, &error);
    ASSERT_TRUE(ec);
    EXPECT_EQ(ec->type(), SecKey::Type::EC);
    EXPECT_EQ(ec->bits(), 256);
    auto ec521 =
        SecKeyCreateRandomKey({{kSecAttrKeyType, kSecAttrKeyTypeEC}, {kSecAttrKeySizeInBits, "521"}}, &error);
    ASSERT_TRUE(ec521);
    EXPECT_EQ(ec521->bits(), 521);
    auto another = SecKeyCreateRandomKey({{kSecAttrKeyType, kSecAttrKeyTypeEC}}, nullptr);
    EXPECT_FALSE(ec->isEqual(*another));

    EXPECT_FALSE(
        SecKeyCreateRandomKey({{kSecAttrKeyType, kSecAttrKeyTypeRSA}, {kSecAttrKeySizeInBits, 512}}, &error));
    EXPECT_EQ(error->code(), errSecParam);
    EXPECT_FALSE(
        SecKeyCreateRandomKey({{kSecAttrKeyType, kSecAttrKeyTypeEC}, {kSecAttrKeySizeInBits, 255}}, nullptr));
    EXPECT_FALSE(SecKeyCreateRandomKey({{kSecAttrKeyType, "other"}}, nullptr));
    EXPECT_FALSE(SecKeyCreateRandomKey(Dictionary(), nullptr));
}

TEST(SecKey, DescriptionsSayWhatTheKeyIs) {
    EXPECT_EQ(knownKey()->description(), "<SecKey: RSA 1024 bits, private>");
    EXPECT_EQ(SecKeyCopyPublicKey(knownKey())->description(), "<SecKey: RSA 1024 bits, public>");
    EXPECT_EQ(knownKey()->className(), "SecKey");
}

}  // namespace
