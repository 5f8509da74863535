/*
 * Wraps OpenSSL's P-256 operations so that callers handle only raw bytes and P256Key. Keys come
 * from generateP256 or through fromData, which builds an OpenSSL key and checks it before anyone
 * may use it. The signing pair converts between OpenSSL's DER signatures and the fixed 64-byte
 * form. OpenSSL objects are held by unique_ptr with the small deleters below, except where
 * ownership passes to or from the library. Failures come back as an Error, an empty string or
 * false.
 */
#include "common/p256.hpp"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>

namespace vorlane {

namespace {

constexpr std::size_t kScalar = 32;
// One prefix byte and two 32-byte coordinates.
constexpr std::size_t kPoint = 65;

struct CtxFree {
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
struct MdFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct BnFree {
    void operator()(BIGNUM* b) const { BN_free(b); }
};
struct BldFree {
    void operator()(OSSL_PARAM_BLD* b) const { OSSL_PARAM_BLD_free(b); }
};
struct ParamFree {
    void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
};
struct SigFree {
    void operator()(ECDSA_SIG* s) const { ECDSA_SIG_free(s); }
};
using Ctx = std::unique_ptr<EVP_PKEY_CTX, CtxFree>;

// An empty scalar means a public key only, and selection must match that choice. The returned
// pointer is owned by the caller; both callers hand it to a P256Key at once.
Result<EVP_PKEY*> fromData(std::string_view scalar, std::string_view point, int selection) {
    std::unique_ptr<OSSL_PARAM_BLD, BldFree> bld(OSSL_PARAM_BLD_new());
    // Declared out here because the builder keeps only a pointer to the number until
    // OSSL_PARAM_BLD_to_param copies it; inside the if it would be freed too early.
    std::unique_ptr<BIGNUM, BnFree> priv;
    if (!bld) return Error{"out of memory"};
    bool ok = OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0) == 1 &&
              OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()) == 1;
    if (ok && !scalar.empty()) {
        priv.reset(
            BN_bin2bn(reinterpret_cast<const unsigned char*>(scalar.data()), static_cast<int>(scalar.size()), nullptr));
        ok = priv && OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, priv.get()) == 1;
    }
    if (!ok) return Error{"cannot build key parameters"};
    std::unique_ptr<OSSL_PARAM, ParamFree> params(OSSL_PARAM_BLD_to_param(bld.get()));
    Ctx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY* key = nullptr;
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &key, selection, params.get()) != 1)
        return Error{"not a P-256 key"};
    // fromdata takes the point as given: check it lies on the curve (and,
    // with a scalar, that the two belong together).
    Ctx check(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    const bool valid =
        check && (scalar.empty() ? EVP_PKEY_public_check(check.get()) == 1 : EVP_PKEY_pairwise_check(check.get()) == 1);
    // The key is still a bare pointer here, so it is freed by hand. A check context that could not
    // be made counts as invalid too.
    if (!valid) {
        EVP_PKEY_free(key);
        return Error{"not a P-256 key"};
    }
    return key;
}

}  // namespace

void P256Key::Free::operator()(evp_pkey_st* k) const { EVP_PKEY_free(k); }

// Takes ownership of k. Copies of a P256Key share the one OpenSSL key, which is freed with the
// last of them.
P256Key::P256Key(evp_pkey_st* k, bool hasPrivate) : key_(k, Free{}), hasPrivate_(hasPrivate) {}

Result<P256Key> generateP256() {
    EVP_PKEY* k = EVP_EC_gen("P-256");
    if (!k) return Error{"cannot make a P-256 key"};
    return P256Key(k, true);
}

Result<P256Key> p256FromPrivate(std::string_view scalar32, std::string_view point65) {
    // Both lengths are fixed, so the scalar is never empty here and fromData runs the pairwise
    // check.
    if (scalar32.size() != kScalar || point65.size() != kPoint) return Error{"not a P-256 key"};
    auto k = fromData(scalar32, point65, EVP_PKEY_KEYPAIR);
    if (!k) return k.error();
    return P256Key(k.value(), true);
}

Result<P256Key> p256FromPublic(std::string_view point65) {
    // The prefix is checked besides the length, as hybrid points (0x06 or 0x07) are also 65 bytes
    // long.
    if (point65.size() != kPoint || point65[0] != 0x04) return Error{"not an uncompressed P-256 point"};
    auto k = fromData({}, point65, EVP_PKEY_PUBLIC_KEY);
    if (!k) return k.error();
    return P256Key(k.value(), false);
}

std::string p256PrivateBytes(const P256Key& k) {
    BIGNUM* raw = nullptr;
    // A null raw makes OpenSSL allocate the number, which is then ours to free. A key without a
    // private half fails here and gives an empty string.
    if (!k.get() || EVP_PKEY_get_bn_param(k.get(), OSSL_PKEY_PARAM_PRIV_KEY, &raw) != 1) return {};
    std::unique_ptr<BIGNUM, BnFree> bn(raw);
    std::string out(kScalar, '\0');
    // Pads on the left: a scalar whose top byte is zero has only 31 significant bytes but must
    // still fill 32.
    if (BN_bn2binpad(bn.get(), reinterpret_cast<unsigned char*>(out.data()), kScalar) != kScalar) return {};
    return out;
}

std::string p256PublicBytes(const P256Key& k) {
    std::string out(kPoint, '\0');
    std::size_t n = 0;
    if (!k.get() ||
        EVP_PKEY_get_octet_string_param(k.get(), OSSL_PKEY_PARAM_PUB_KEY, reinterpret_cast<unsigned char*>(out.data()),
                                        out.size(), &n) != 1 ||
        n != kPoint)
        return {};
    return out;
}

Result<std::string> p256Ecdh(const P256Key& mine, const P256Key& peer) {
    Ctx ctx(EVP_PKEY_CTX_new(mine.get(), nullptr));
    std::size_t n = 0;
    // mine needs its private half, peer only the public one. The call with a null buffer asks just
    // for the output size.
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1 ||
        EVP_PKEY_derive(ctx.get(), nullptr, &n) != 1)
        return Error{"ecdh failed"};
    std::string out(n, '\0');
    if (EVP_PKEY_derive(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &n) != 1) return Error{"ecdh failed"};
    out.resize(n);
    return out;
}

Result<std::string> signEs256(const P256Key& k, std::string_view message) {
    std::unique_ptr<EVP_MD_CTX, MdFree> md(EVP_MD_CTX_new());
    std::size_t n = 0;
    // The first EVP_DigestSign gives an upper bound for the DER length; the second sets n to the
    // real length, which may be shorter. Only those n bytes are parsed below.
    if (!md || EVP_DigestSignInit(md.get(), nullptr, EVP_sha256(), nullptr, k.get()) != 1 ||
        EVP_DigestSign(md.get(), nullptr, &n, reinterpret_cast<const unsigned char*>(message.data()), message.size()) !=
            1)
        return Error{"signing failed"};
    std::string der(n, '\0');
    if (EVP_DigestSign(md.get(), reinterpret_cast<unsigned char*>(der.data()), &n,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1)
        return Error{"signing failed"};
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    std::unique_ptr<ECDSA_SIG, SigFree> sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(n)));
    if (!sig) return Error{"signing failed"};
    std::string out(2 * kScalar, '\0');
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    // DER drops leading zeros and may add a sign byte, so r and s vary in length; each is padded
    // to 32 bytes. get0 lends the numbers, and sig still frees them.
    if (BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), o, kScalar) != kScalar ||
        BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()), o + kScalar, kScalar) != kScalar)
        return Error{"signing failed"};
    return out;
}

bool verifyEs256(const P256Key& k, std::string_view message, std::string_view signature64) {
    if (signature64.size() != 2 * kScalar || !k.get()) return false;
    const auto* s = reinterpret_cast<const unsigned char*>(signature64.data());
    std::unique_ptr<ECDSA_SIG, SigFree> sig(ECDSA_SIG_new());
    BIGNUM* r = BN_bin2bn(s, kScalar, nullptr);
    BIGNUM* ss = BN_bin2bn(s + kScalar, kScalar, nullptr);
    // ECDSA_SIG_set0 takes over r and ss only on success, so they are freed here on failure and by
    // sig afterwards.
    if (!sig || !r || !ss || ECDSA_SIG_set0(sig.get(), r, ss) != 1) {
        BN_free(r);
        BN_free(ss);
        return false;
    }
    unsigned char* der = nullptr;
    int n = i2d_ECDSA_SIG(sig.get(), &der);
    if (n <= 0) return false;
    std::unique_ptr<EVP_MD_CTX, MdFree> md(EVP_MD_CTX_new());
    // EVP_DigestVerify gives 1 for a match, 0 for a mismatch and may give a negative value on
    // errors; comparing with 1 turns the last two into false.
    bool ok = md && EVP_DigestVerifyInit(md.get(), nullptr, EVP_sha256(), nullptr, k.get()) == 1 &&
              EVP_DigestVerify(md.get(), der, static_cast<std::size_t>(n),
                               reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
    OPENSSL_free(der);
    return ok;
}

Result<std::string> randomBytes(std::size_t n) {
    std::string out(n, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1)
        return Error{"no random bytes"};
    return out;
}

}  // namespace vorlane
