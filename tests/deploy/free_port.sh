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
