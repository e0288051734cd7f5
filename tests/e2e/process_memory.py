"""A process's memory figures, as the kernel counts them."""


def status_mib(pid, field="VmRSS"):
    """A memory figure of /proc/<pid>/status in MiB: VmRSS now, VmHWM the peak."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) / 1024
    return 0.0
