# Sourced by e2e_update.sh: its resume and nginx scenarios. A download that broke is taken up
# again by the next attempt, which asks only for the rest. They use the scene, the window driving
# and the checks that e2e_update.sh and e2e-common.sh define.

# The package, with two megabytes of noise so that a share of it is much and takes a while.
make_large_package() {
    local src="$work/pacote-conteudo"
    mkdir -p "$src/dados"
    printf '%s' "$NEW_PRODUCT" >"$src/Vantra.exe"
    chmod +x "$src/Vantra.exe"
    printf 'Vantra 2.0\r\n' >"$src/LEIAME.txt"
    printf '2.0.0\n' >"$src/dados/versao.txt"
    head -c $((2 << 20)) /dev/urandom >"$src/dados/grande.bin"
    (cd "$src" && zip -q -r "$served/pacote/Vantra.zip" Vantra.exe LEIAME.txt dados)
    cp "$src/dados/grande.bin" "$work/grande.bin"
}

expect_updated_with_large_package() {
    expect_file "$product/Vantra_old.exe" "$OLD_PRODUCT"
    expect_file "$product/Vantra.exe" "$NEW_PRODUCT"
    expect_file "$product/LEIAME.txt" $'Vantra 2.0\r\n'
    cmp -s "$product/dados/grande.bin" "$work/grande.bin" || fail "dados/grande.bin differs"
    expect_absent "$product/Vantra.zip"
    expect_absent "$product/Vantra.zip.resume"
    expect_product_launched_in "$elsewhere"
}

# The server cuts the transfer at 40 % (--cut); the box says so, is closed, and the button's
# attempt asks for the rest.
resumed_update() {
    serve_settings_naming /pacote/Vantra.zip
    local size cut expected="$work/expected.txt"
    cut_of_package
    start_updater
    press "$(wait_window "$CONFIRMATION" 20)" Return
    log "confirmed"
    windows_box_text Atualizadorvantra \
        $'Não foi possível atualizar o aplicativo!\r\n\r\nNão foi possível realizar o download do aplicativo!\r\n\r\n'"Connection closed after $cut of $size bytes." \
        'OK   ' >"$expected"
    expect_error_box_then_close 30 "$expected"
    expect_file "$product/Vantra.exe" "$OLD_PRODUCT" # given back
    expect_partial_kept "$cut"

    local main
    main=$(wait_window "$MAIN_WINDOW" 5)
    click_update_button "$main"
    press "$(wait_window "$CONFIRMATION" 10)" Return
    log "second attempt confirmed"
    wait_updater_exit 30
    expect_exit_code_zero
    expect_updated_with_large_package
    expect_rest_served "$cut" "$size"
}

# --- nginx -----------------------------------------------------------------------------------

# Stock nginx on the test port with the test certificate, serving the same directory, in the
# foreground and in one process; the package's transfer slowed to half a megabyte a second.
start_nginx() {
    [ -x "$nginx" ] || fail "no nginx (--nginx; Debian: nginx)"
    local dir="$work/nginx"
    mkdir -p "$dir/temp"
    cat >"$dir/nginx.conf" <<EOF
daemon off;
master_process off;
pid $dir/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 64; }
http {
    types { application/zip zip; text/plain txt; }
    log_format ranges escape=none '\$request | Range: \$http_range | If-Range: \$http_if_range | \$status \$body_bytes_sent';
    access_log $work/server.log ranges;
    client_body_temp_path $dir/temp/body;
    proxy_temp_path $dir/temp/proxy;
    fastcgi_temp_path $dir/temp/fastcgi;
    uwsgi_temp_path $dir/temp/uwsgi;
    scgi_temp_path $dir/temp/scgi;
    server {
        listen 127.0.0.1:$port ssl;
        server_name localhost;
        ssl_certificate $cert;
        ssl_certificate_key $key;
        root $served;
        location /pacote/ { limit_rate 512k; }
    }
}
EOF
    "$nginx" -p "$dir" -c "$dir/nginx.conf" -e "$work/nginx-error.log" >"$work/nginx-stdout.log" 2>&1 &
    server_pid=$!
    xsession_wait_for 15 bash -c "exec 3<>/dev/tcp/127.0.0.1/$port" ||
        fail "nginx did not listen on $port"
    log "nginx $("$nginx" -v 2>&1 | sed 's/.*\///') listening on $port"
}

# Until the package file holds at least BYTES; fails when the updater ends first.
wait_package_size() {
    local bytes=$1 deadline=$((SECONDS + 60))
    while [ "$(stat -c %s "$product/Vantra.zip" 2>/dev/null || echo 0)" -lt "$bytes" ]; do
        kill -0 "$updater_pid" 2>/dev/null || fail "the updater ended before the package had $bytes bytes"
        [ "$SECONDS" -lt "$deadline" ] || fail "the package did not reach $bytes bytes within 60s"
        sleep 0.02
    done
}

kill_updater() {
    kill -KILL "$updater_pid" 2>/dev/null || true
    wait "$updater_pid" 2>/dev/null || true
    updater_pid=""
}

# Killed while nginx sends the package; the next start answered Yes resumes it.
update_resumed_by_nginx() {
    serve_settings_naming /pacote/Vantra.zip
    local size
    size=$(stat -c %s "$served/pacote/Vantra.zip")
    start_updater
    press "$(wait_window "$CONFIRMATION" 20)" Return
    wait_package_size $((size * 40 / 100))
    kill_updater
    local held
    held=$(stat -c %s "$product/Vantra.zip")
    log "killed with $held of $size bytes"
    [ "$held" -lt "$size" ] || fail "the package was whole before the kill"

    start_updater
    press "$(wait_window "$CONFIRMATION" 20)" Return
    wait_updater_exit 60
    expect_exit_code_zero
    expect_updated_with_large_package

    # nginx writes its log line once an answer is over.
    local line
    line=$(grep "^GET /pacote/Vantra.zip HTTP/1.1 | Range: bytes=$held- | If-Range: \"" "$work/server.log") ||
        fail "nginx saw no request for the rest from byte $held"
    [[ $line =~ \|\ 206\ ([0-9]+)$ ]] || fail "nginx did not answer the rest with 206: $line"
    [ "${BASH_REMATCH[1]}" = $((size - held)) ] || fail "nginx sent ${BASH_REMATCH[1]} bytes for the rest of $((size - held))"
    log "nginx resumed from byte $held of $size: ${BASH_REMATCH[1]} bytes sent again"
}
