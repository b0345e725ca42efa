/*
 * Wraps OpenSSL's EVP interface for a SHA3-256 digest and in-place AES-256-ECB encryption. Each
 * call makes its own context, owned by a unique_ptr whose deleter frees it on every return path,
 * so the functions share no state.
 */
#include "platform/cipher.h"

#include <openssl/evp.h>

#include <memory>
#include <vector>

namespace {
// Deleters that let unique_ptr free the EVP contexts however the function returns.
struct DigestFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct CipherFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
}  // namespace

QByteArray cipher_digest(const QByteArray& bytes) {
    std::unique_ptr<EVP_MD_CTX, DigestFree> ctx(EVP_MD_CTX_new());
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // Any failing step returns an empty array, and cipher_digest_hex then gives an empty string;
    // success yields 32 bytes.
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha3_256(), nullptr) != 1 ||
        EVP_DigestUpdate(ctx.get(), bytes.constData(), static_cast<size_t>(bytes.size())) != 1 ||
        EVP_DigestFinal_ex(ctx.get(), out, &size) != 1)
        return {};
    return QByteArray(reinterpret_cast<const char*>(out), static_cast<qsizetype>(size));
}

QString cipher_digest_hex(const QByteArray& bytes) { return QString::fromLatin1(cipher_digest(bytes).toHex()); }

bool cipher_aes_encrypt(const unsigned char* key32, unsigned char* data, int count) {
    if (count <= 0 || count % 16 != 0) return false;
    std::unique_ptr<EVP_CIPHER_CTX, CipherFree> ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_ecb(), nullptr, key32, nullptr) != 1) return false;
    // With padding off, the final call adds no block, so the output length must equal count, which
    // the check below enforces.
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    std::vector<unsigned char> out(static_cast<size_t>(count) + 16);
    int n = 0, tail = 0;
    if (EVP_EncryptUpdate(ctx.get(), out.data(), &n, data, count) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), out.data() + n, &tail) != 1 || n + tail != count)
        return false;
    // Copied back only after every step succeeded, so on failure the caller's data is left as it
    // was.
    std::copy(out.begin(), out.begin() + count, data);
    return true;
}
