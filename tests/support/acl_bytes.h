// Access ACLs as Linux stores them in the system.posix_acl_access extended
// attribute: a 4-byte version, then entries of a 2-byte tag, 2-byte
// permissions and a 4-byte id, all little-endian.
#pragma once

#include <sys/xattr.h>

#include <initializer_list>
#include <string>

namespace dpg::testing {

enum TAclTag : unsigned {
  kAclUserObj = 0x01,
  kAclUser = 0x02,
  kAclGroupObj = 0x04,
  kAclMask = 0x10,
  kAclOther = 0x20,
};
constexpr unsigned kAclNoId = ~0u;

struct TAclEntry {
  unsigned tag;
  unsigned permissions;  // rwx as 4, 2, 1
  unsigned id = kAclNoId;
};

inline std::string AclBytes(std::initializer_list<TAclEntry> entries) {
  std::string acl;
  auto add = [&](unsigned value, int bytes) {
    for (int i = 0; i < bytes; ++i) acl += static_cast<char>(value >> (8 * i) & 0xff);
  };
  add(2, 4);  // the version
  for (const TAclEntry& entry : entries) {
    add(entry.tag, 2);
    add(entry.permissions, 2);
    add(entry.id, 4);
  }
  return acl;
}

// The permissions of the first entry with tag, or -1 when there is none.
inline int AclPermissions(const std::string& acl, unsigned tag) {
  auto byte = [&](std::size_t at) { return static_cast<unsigned>(static_cast<unsigned char>(acl[at])); };
  for (std::size_t at = 4; at + 8 <= acl.size(); at += 8)
    if ((byte(at) | byte(at + 1) << 8) == tag) return static_cast<int>(byte(at + 2) | byte(at + 3) << 8);
  return -1;
}

inline std::string AccessAcl(const std::string& path) {
  char acl[256];
  ssize_t size = getxattr(path.c_str(), "system.posix_acl_access", acl, sizeof acl);
  return size < 0 ? std::string() : std::string(acl, static_cast<std::size_t>(size));
}

inline bool SetAccessAcl(const std::string& path, const std::string& acl) {
  return setxattr(path.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) == 0;
}

}  // namespace dpg::testing
