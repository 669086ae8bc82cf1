/* The one extended-attribute call this program makes on macOS, for the
 * offline macOS compile check only: Zig's Darwin headers leave <sys/xattr.h>
 * out. The prototype is the one getxattr(2) gives; XATTR_NOFOLLOW is the
 * option that manual page describes, with macOS's value. A Mac build uses the
 * SDK's own header. */
#ifndef KRAVO_DARWIN_GATE_SYS_XATTR_H
#define KRAVO_DARWIN_GATE_SYS_XATTR_H

#include <sys/types.h>

#define XATTR_NOFOLLOW 0x0001

#ifdef __cplusplus
extern "C" {
#endif

ssize_t getxattr(const char *path, const char *name, void *value, size_t size,
                 u_int32_t position, int options);

#ifdef __cplusplus
}
#endif

#endif
