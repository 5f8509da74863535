/*
 * Reads the key pair kept in the database or, when there is none, makes one, stores it and reads
 * it back. Both paths decode a stored record, so the pair returned is one the database held.
 */
#include "app/vapid_key.hpp"

#include "common/base64url.hpp"
#include "store/alerts.hpp"

namespace vorlane {

namespace {
Result<P256Key> fromStored(const StoredPushKey& k) {
    auto priv = decodeBase64Url(k.privateKey);
    auto pub = decodeBase64Url(k.publicKey);
    if (!priv || !pub) return Error{"vapid key: stored key unreadable"};
    auto key = p256FromPrivate(*priv, *pub);
    if (!key) return wrapError("vapid key", key.error());
    return key;
}
}  // namespace

Result<P256Key> loadOrMakeVapidKey(Db& db) {
    auto stored = readPushKey(db);
    if (!stored) return stored.error();
    // A stored key that fails to decode is an error and is not replaced, since browser
    // subscriptions are tied to the public key they were made with.
    if (stored->has_value()) return fromStored(**stored);
    auto made = generateP256();
    if (!made) return wrapError("vapid key", made.error());
    StoredPushKey k{encodeBase64Url(p256PrivateBytes(made.value())), encodeBase64Url(p256PublicBytes(made.value()))};
    if (Status st = storePushKeyIfAbsent(db, k); !st) return st.error();
    // Another start may have stored its key first: the stored one is the key.
    auto again = readPushKey(db);
    if (!again) return again.error();
    if (!again->has_value()) return Error{"vapid key: not stored"};
    return fromStored(**again);
}

}  // namespace vorlane
