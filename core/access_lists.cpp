#include "core/access_lists.h"

#include <endian.h>
#include <linux/posix_acl.h>
#include <linux/posix_acl_xattr.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace {

constexpr const char* access_attribute = "system.posix_acl_access";
constexpr const char* default_attribute = "system.posix_acl_default";

// A file system without lists answers as a file without one.
bool no_list(int error)
{
    return error == ENODATA || error == ENOTSUP || error == EOPNOTSUPP;
}

ssize_t read_list(const char* path, const char* attribute, char* list)
{
    const ssize_t size = lgetxattr(path, attribute, list, access_list_room);
    if (size >= 0)
        return size;
    return no_list(errno) ? 0 : -1;
}

// The tag and the permissions of the entry at `offset`, stored little-endian.
unsigned entry_tag(const char* list, std::size_t offset)
{
    std::uint16_t tag = 0;
    std::memcpy(&tag, list + offset + offsetof(posix_acl_xattr_entry, e_tag), sizeof tag);
    return le16toh(tag);
}

unsigned entry_permissions(const char* list, std::size_t offset)
{
    std::uint16_t permissions = 0;
    std::memcpy(&permissions, list + offset + offsetof(posix_acl_xattr_entry, e_perm), sizeof permissions);
    return le16toh(permissions);
}

void set_entry_permissions(char* list, std::size_t offset, unsigned permissions)
{
    const std::uint16_t stored = htole16(static_cast<std::uint16_t>(permissions));
    std::memcpy(list + offset + offsetof(posix_acl_xattr_entry, e_perm), &stored, sizeof stored);
}

// Keeps of the entry only what the mode's three bits at `shift` allow, and of the mode only what
// the entry allows.
void mask_entry(char* list, std::size_t offset, mode_t& mode, int shift)
{
    const unsigned permissions = entry_permissions(list, offset) & ((mode >> shift) & 07);
    set_entry_permissions(list, offset, permissions);
    mode &= static_cast<mode_t>(permissions << shift) | ~static_cast<mode_t>(07 << shift);
}

}  // namespace

ssize_t read_access_list(const char* path, char* list)
{
    return read_list(path, access_attribute, list);
}

ssize_t read_folder_default_list(char* list)
{
    return read_list(".", default_attribute, list);
}

// The kernel's rule for a new file: the owner's and the others' entries, and the mask (the
// owning group's entry where there is no mask), keep what the creation mode allows.
bool new_file_access(char* list, ssize_t size, mode_t& mode, bool& extended)
{
    const std::size_t header = sizeof(posix_acl_xattr_header);
    const std::size_t entry = sizeof(posix_acl_xattr_entry);
    const std::size_t length = size > 0 ? static_cast<std::size_t>(size) : 0;
    mode = 0666;
    extended = false;
    std::size_t group = 0, mask = 0;  // offsets; 0 for none
    if (length < header || (length - header) % entry != 0) {
        errno = EINVAL;
        return false;
    }
    for (std::size_t offset = header; offset < length; offset += entry) {
        switch (entry_tag(list, offset)) {
        case ACL_USER_OBJ:
            mask_entry(list, offset, mode, 6);
            break;
        case ACL_OTHER:
            mask_entry(list, offset, mode, 0);
            break;
        case ACL_GROUP_OBJ:
            group = offset;
            break;
        case ACL_MASK:
            mask = offset;
            extended = true;
            break;
        case ACL_USER:
        case ACL_GROUP:
            extended = true;
            break;
        default:
            errno = EINVAL;
            return false;
        }
    }
    if (mask == 0 && group == 0) {
        errno = EINVAL;
        return false;
    }
    mask_entry(list, mask != 0 ? mask : group, mode, 3);
    return true;
}

int set_access_list(int descriptor, const void* list, std::size_t size)
{
    return fsetxattr(descriptor, access_attribute, list, size, 0);
}

bool drop_access_list(int descriptor)
{
    return fremovexattr(descriptor, access_attribute) == 0 || no_list(errno);
}
