// Any baud rate through termios2 and BOTHER. Kept in a file of its own
// because the kernel's termbits header clashes with <termios.h>.
#include <asm/termbits.h>
#include <sys/ioctl.h>

bool serial_speed_apply_any(int fd, int speed) {
    if (fd < 0 || speed <= 0) return false;
    struct termios2 t {};
    if (ioctl(fd, TCGETS2, &t) != 0) return false;
    t.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    t.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    t.c_ispeed = static_cast<speed_t>(speed);
    t.c_ospeed = static_cast<speed_t>(speed);
    return ioctl(fd, TCSETS2, &t) == 0;
}

int serial_speed_read(int fd) {
    if (fd < 0) return 0;
    struct termios2 t {};
    if (ioctl(fd, TCGETS2, &t) != 0) return 0;
    return static_cast<int>(t.c_ospeed);
}
