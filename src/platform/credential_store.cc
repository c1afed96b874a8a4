/*
 * Maps accounts to string literals, whose terminating NUL the libsecret store needs.
 */
#include "platform/credential_store.h"

namespace zvn {

std::string_view credential_account_name(CredentialAccount account) {
    return account == CredentialAccount::DeviceToken ? "device-token" : "pairing-secret";
}

}  // namespace zvn
