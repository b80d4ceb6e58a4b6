/*
 * Keeps the sign-in accounts in a map keyed by name, guarded by one mutex, and checks passwords
 * against salted PBKDF2-HMAC-SHA256 hashes. Add validates the entry, derives the subject,
 * normalises the groups and hashes the password before it takes the lock. Authenticate copies the
 * account out under the lock and hashes outside it, so slow hashing does not hold up other
 * lookups. The group helpers map a "/name" group to a workspace name.
 */
#include "local-workspace/user_directory.h"

#include <stdexcept>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

namespace KestravaBase::LocalWorkspace {
namespace {

constexpr int kIterations = 10000;
constexpr std::size_t kHashBytes = 32;

std::string HashPassword(const std::string& password, const std::string& salt) {
  std::string hash(kHashBytes, '\0');
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                        reinterpret_cast<const unsigned char*>(salt.data()),
                        static_cast<int>(salt.size()), kIterations, EVP_sha256(),
                        static_cast<int>(kHashBytes),
                        reinterpret_cast<unsigned char*>(hash.data())) != 1) {
    throw std::runtime_error("cannot hash a password");
  }
  return hash;
}

std::string RandomBytes(std::size_t n) {
  std::string bytes(n, '\0');
  // Any result other than 1 means no salt was made, so Add throws rather than storing the account.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(n)) != 1) {
    throw std::runtime_error("the random number generator failed");
  }
  return bytes;
}

bool PrintableAscii(const std::string& text) {
  for (unsigned char c : text) {
    // Refuses the space (0x20), control characters and every byte above 0x7e, which includes all
    // UTF-8 multibyte sequences.
    if (c < 0x21 || c > 0x7e) return false;
  }
  return true;
}

// A UUID-shaped text derived from the name, so a user keeps one "sub" across
// restarts of the server.
std::string SubjectOf(const std::string& name) {
  // Only the first 16 digest bytes are used: 32 hex digits with a dash before bytes 4, 6, 8 and
  // 10, giving groups of 8, 4, 4, 4 and 12.
  unsigned char digest[SHA256_DIGEST_LENGTH];
  const std::string input = "kestrava-local-workspace:" + name;
  SHA256(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest);
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

}  // namespace

std::string NormaliseGroup(const std::string& group) {
  // An empty group becomes "/".
  return !group.empty() && group[0] == '/' ? group : "/" + group;
}

std::optional<std::string> WorkspaceOfGroup(const std::string& group) {
  // Refuses "/" alone (too short), a name without the leading slash, and any name with a second
  // slash.
  if (group.size() < 2 || group[0] != '/' || group.find('/', 1) != std::string::npos)
    return std::nullopt;
  return group.substr(1);
}

void UserDirectory::Add(const UserEntry& user) {
  if (user.name.empty() || !PrintableAscii(user.name)) {
    throw std::invalid_argument("a user name must be printable ASCII without blanks");
  }
  if (user.password.empty()) throw std::invalid_argument("user " + user.name + " needs a password");
  Account account;
  account.info.name = user.name;
  // Derived from the name alone, so replacing an account keeps its subject.
  account.info.subject = SubjectOf(user.name);
  for (const auto& group : user.groups) {
    if (group.empty() || !PrintableAscii(group)) {
      throw std::invalid_argument("user " + user.name +
                                  " has a group that is empty or not printable ASCII");
    }
    account.info.groups.push_back(NormaliseGroup(group));
  }
  // A fresh 16-byte salt on every Add, so re-adding an account with the same password still
  // changes its stored hash.
  account.salt = RandomBytes(16);
  account.hash = HashPassword(user.password, account.salt);
  // The lock covers only the map write; all the hashing above runs without it.
  std::lock_guard<std::mutex> lock(mutex_);
  accounts_[user.name] = std::move(account);
}

std::optional<UserInfo> UserDirectory::Authenticate(const std::string& name,
                                                    const std::string& password) const {
  std::string salt, expected;
  std::optional<UserInfo> info;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = accounts_.find(name);
    if (it != accounts_.end()) {
      salt = it->second.salt;
      expected = it->second.hash;
      info = it->second.info;
    }
  }
  if (!info) {
    // Hash anyway, so an unknown name costs as long as a wrong password.
    HashPassword(password, std::string(16, '\0'));
    return std::nullopt;
  }
  // Uses the salt and hash copied under the lock, so a concurrent Add that replaces the account
  // does not disturb this check.
  const std::string hash = HashPassword(password, salt);
  // CRYPTO_memcmp takes the same time wherever the bytes differ. Both strings are kHashBytes long,
  // because HashPassword always returns that size.
  if (CRYPTO_memcmp(hash.data(), expected.data(), kHashBytes) != 0) return std::nullopt;
  return info;
}

std::optional<UserInfo> UserDirectory::Find(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = accounts_.find(name);
  if (it == accounts_.end()) return std::nullopt;
  return it->second.info;
}

// In name order, because accounts_ is a std::map.
std::vector<UserInfo> UserDirectory::All() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<UserInfo> all;
  for (const auto& entry : accounts_) all.push_back(entry.second.info);
  return all;
}

}  // namespace KestravaBase::LocalWorkspace
