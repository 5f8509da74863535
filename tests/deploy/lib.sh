# Shared by the deploy checks (sourced).

# private_network "$0" "$@": runs the calling script again in a network
# namespace that holds only loopback, where that is possible (root,
# unshare), so the service it starts, which listens on every interface, is
# reachable from nowhere else. Elsewhere the script goes on where it is.
private_network() {
    if [ -z "${VORLANE_TEST_IN_NETNS:-}" ] && command -v unshare >/dev/null && command -v ip >/dev/null &&
        unshare --net true 2>/dev/null; then
        export VORLANE_TEST_IN_NETNS=1
        exec unshare --net -- bash -c 'ip link set lo up && exec bash "$0" "$@"' "$@"
    fi
}

# free_port: prints a TCP port on which nothing listens right now.
free_port() {
    local p
    for _ in $(seq 50); do
        # Below the ephemeral range, so no outgoing connection holds it.
        p=$((20000 + RANDOM % 12000))
        if [ -z "$(ss -Hltn "sport = :$p")" ]; then
            echo "$p"
            return 0
        fi
    done
    return 1
}
