# Sourced by e2e_update.sh: its kill scenario. An update of many files killed (SIGKILL) at
# instants spread from the answer to the exit, each followed by a start answered No; the Product
# directory must then be the old tree or the new one, never a mix. Then kills while the package
# arrives, each followed by a start answered Yes: the download goes on from where it stopped. It
# uses the scene, the window driving and the checks that e2e_update.sh, e2e-resume.sh and
# e2e-common.sh define.

KILL_FILES=520 # files in the package

# The old product has half of the package's files, one of them read-only, and a file the
# package does not hold; the package adds directories of its own, and holds the running
# updater's executable (the same bytes, so that every start runs the same updater).
make_large_trees() {
    local src="$work/pacote-conteudo" i
    mkdir -p "$src/dados/lote" "$src/extra/sub" "$product/dados/lote"
    printf '%s' "$NEW_PRODUCT" >"$src/Vantra.exe"
    chmod +x "$src/Vantra.exe"
    cp "$updater" "$src/AtualizadorVantra"
    for i in $(seq -w 1 "$KILL_FILES"); do
        head -c $((2048 + 10#$i * 37)) /dev/urandom >"$src/dados/lote/$i.bin"
        [ $((10#$i % 2)) != 0 ] || printf 'old %s\n' "$i" >"$product/dados/lote/$i.bin"
        [ $((10#$i % 50)) != 0 ] || printf 'extra %s\n' "$i" >"$src/extra/sub/$i.txt"
    done
    chmod 0444 "$product/dados/lote/002.bin"
    printf 'kept\n' >"$product/dados/ignorado.txt"
    (cd "$src" && zip -q -r "$served/pacote/Vantra.zip" Vantra.exe AtualizadorVantra dados extra)
    save_product
}

# Kill instants in microseconds, each with the event it counts from: some during the download
# (from the answer), most while the journal lives (from its appearance: staging and install,
# whatever the machine's load), some in the pause before the exit (from the answer).
kill_instants() {
    local i span=$((journal_off - journal_on + 1))
    for i in 0 1 2 3 4 5; do echo "answer $((journal_on * i / 6))"; done
    # Denser at first: a warm run installs faster than the first one, which measured the span.
    for i in $(seq 0 13); do echo "journal $((span * i * i / 169))"; done
    for i in 1 2 3 4; do echo "answer $((journal_off + (total - journal_off) * i / 5))"; done
}

killed_updates() {
    serve_settings_naming /pacote/Vantra.zip
    make_large_trees
    calibrate_update 30 120
    manifest "$product" >"$work/new.manifest"
    grep -q '^Vantra.exe f 755' "$work/new.manifest" || fail "the whole update left no Vantra.exe"

    local from delay n=0 tree file
    while read -r from delay; do
        n=$((n + 1))
        reset_product
        file=""
        [ "$from" = answer ] || file="$product/AtualizadorVantra.journal"
        kill_update "$file" "$delay" 30
        start_declined 30
        tree=$(tree_now)
        count_tree "$tree" "kill $n, ${delay}us after the $from"
    done < <(kill_instants)
    [ "$n" -ge 20 ] || fail "only $n kills"
    log "$n kills ($kills_with_journal while the journal was there): $old_trees old trees, $new_trees new trees"
    [ "$kills_with_journal" -ge 1 ] || fail "no kill came while the journal was there"

    killed_downloads
}

# Kills while the package arrives from a server that sends it in about three seconds, while the
# entries that have arrived are staged (the journal lists their temporaries); the next start,
# answered Yes, puts them away, asks for the rest, and sends less than the whole package again.
killed_downloads() {
    local size share answered held line staged_kills=0
    size=$(stat -c %s "$served/pacote/Vantra.zip")
    kill "$server_pid" && wait "$server_pid" 2>/dev/null || true
    start_server --rate $((size / 3))
    for share in 25 60 90; do
        reset_product
        start_updater
        wait_confirmation 30
        press "$confirmation" Return
        wait_package_size $((size * share / 100))
        kill_updater
        held=$(stat -c %s "$product/Vantra.zip")
        [ "$held" -lt "$size" ] || fail "the package was whole before the kill at $share %"
        ! grep -q $'^tmp\t' "$product/AtualizadorVantra.journal" 2>/dev/null ||
            staged_kills=$((staged_kills + 1))
        answered=$(grep -c "^answered /pacote/Vantra.zip: 206," "$work/server.log" || true)

        start_updater
        wait_confirmation 30
        press "$confirmation" Return
        wait_updater_exit 60
        expect_exit_code_zero
        [ "$(tree_now)" = new ] || {
            diff "$work/new.manifest" "$work/after.manifest" | head -n 20 >&2
            fail "the update resumed after the kill at $share % did not leave the new tree"
        }
        expect_absent "$product/Vantra.zip"
        expect_absent "$product/Vantra.zip.resume"
        grep -q "^GET /pacote/Vantra.zip HTTP/1.1 | Range: bytes=$held-\$" "$work/server.log" ||
            fail "no request for the rest from byte $held after the kill at $share %"
        [ "$(grep -c "^answered /pacote/Vantra.zip: 206," "$work/server.log")" -gt "$answered" ] ||
            fail "the rest was not answered with 206 after the kill at $share %"
        line=$(grep "^answered /pacote/Vantra.zip: 206," "$work/server.log" | tail -n1)
        [[ $line =~ 206,\ ([0-9]+)\ body ]] && [ "${BASH_REMATCH[1]}" -lt "$size" ] ||
            fail "the whole package was sent again after the kill at $share %: $line"
        log "killed at $held of $size bytes: ${BASH_REMATCH[1]} bytes sent again"
    done
    [ "$staged_kills" -ge 2 ] || fail "only $staged_kills kills came while entries were staged"
}
