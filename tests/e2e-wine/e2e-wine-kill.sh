# Sourced by e2e_wine_update.sh: its kill scenario. An update of the program's own executable
# and many product files, killed (SIGKILL of the wine process) at instants over the download,
# staging and install, each followed by starts answered No: after at most two the tree is the
# old one or the new one, with no journal or leftover; then a whole update; then a backup held
# by a running image, deleted by the first start after that image has ended. It uses the scene,
# the window driving and the checks that e2e_wine_update.sh and e2e-common.sh define.

KILL_FILES=300 # product files in the package

# The old product holds half of the package's files; the package adds the rest and replaces the
# updater's own executable, with bytes appended that the loader ignores, so that the two trees
# differ.
make_kill_trees() {
    local src="$work/pacote-kill" i
    mkdir -p "$src/dados/lote" "$product/dados/lote"
    cp "$new_product" "$src/Vantra.exe"
    { cat "$product/AtualizadorVantra.exe" && printf 'new'; } >"$src/AtualizadorVantra.exe"
    for i in $(seq -w 1 "$KILL_FILES"); do
        head -c $((4096 + 10#$i * 97)) /dev/urandom >"$src/dados/lote/$i.bin"
        [ $((10#$i % 2)) != 0 ] || printf 'old %s\r\n' "$i" >"$product/dados/lote/$i.bin"
    done
    (cd "$src" && zip -q -r "$served/pacote/Vantra.zip" Vantra.exe AtualizadorVantra.exe dados)
    save_product
}

# Kill instants in microseconds, each with the event it counts from: two during the download
# (from the answer), most while the journal lives (from its appearance), some while the targets
# are replaced (from the appearance of the updater's own backup: from then on the next start
# may run the new updater, which must put its own running image aside), two before the exit.
kill_instants() {
    local i span=$((journal_off - journal_on + 1))
    for i in 1 2; do echo "answer $((journal_on * i / 3))"; done
    for i in $(seq 0 9); do echo "journal $((span * i * i / 81))"; done
    for i in 0 1 2 3; do echo "backup $((i * i * 5000))"; done
    for i in 1 2; do echo "answer $((journal_off + (total - journal_off) * i / 3))"; done
}

# Windows does not replace a running image: its name is without a file between two renames,
# and no updater can start then. A kill that lands there is said and made again.
in_rename_gap() {
    [ ! -e "$product/AtualizadorVantra.exe" ] && compgen -G "$product/.vd*-*.old" >/dev/null
}

killed_updates() {
    serve_settings_naming /pacote/Vantra.zip
    make_kill_trees
    calibrate_update 90 180
    # The running updater's backup goes at the next start.
    start_declined 90
    manifest "$product" >"$work/new.manifest"
    cmp -s "$product/AtualizadorVantra.exe" "$work/pacote-kill/AtualizadorVantra.exe" ||
        fail "the whole update did not install the new updater"

    local from delay n=0 twice=0 gaps=0 tree file
    while read -r from delay; do
        n=$((n + 1))
        case $from in
        answer) file="" ;;
        journal) file="$product/AtualizadorVantra.journal" ;;
        backup) file="$product/.AtualizadorVantra.exe.vzold" ;;
        esac
        for _ in 1 2 3; do
            reset_product
            kill_update "$file" "$delay" 90
            in_rename_gap || break
            gaps=$((gaps + 1))
            log "kill $n, ${delay}us after the $from, came between the two renames; again"
        done
        in_rename_gap && fail "kill $n came between the two renames three times"
        start_declined 90
        tree=$(tree_now)
        if [ -z "$tree" ]; then
            # A running image set aside by the first start goes at the next one.
            twice=$((twice + 1))
            start_declined 90
            tree=$(tree_now)
        fi
        count_tree "$tree" "kill $n, ${delay}us after the $from"
    done < <(kill_instants)
    [ "$n" -ge 12 ] || fail "only $n kills"
    log "$n kills ($kills_with_journal while the journal was there, $twice needing a second start," \
        "$gaps made again): $old_trees old trees, $new_trees new trees"
    [ "$kills_with_journal" -ge 1 ] || fail "no kill came while the journal was there"

    # After all that, an update goes through.
    start_updater
    wait_confirmation 90
    press "$confirmation" Return
    wait_updater_exit 180
    expect_exit_code_zero
    start_declined 90
    [ "$(tree_now)" = new ] || fail "the update after the kills did not leave the new tree"
}

# A backup that a running image holds stays; the first start after it has ended deletes it.
leftover_held_by_a_running_image() {
    cp "$old_product" "$product/.Vantra.exe.vzold"
    rm -f "$old_cwd/started.txt"
    (cd "$old_cwd" && exec "$wine" "$product/.Vantra.exe.vzold") >"$work/holder.log" 2>&1 &
    product_pid=$!
    xsession_wait_for 60 test -s "$old_cwd/started.txt" || fail "the backup did not start"
    printf 'left\r\n' >"$product/dados/.vz3-0.tmp"
    start_declined 90
    expect_absent "$product/dados/.vz3-0.tmp"
    [ -f "$product/.Vantra.exe.vzold" ] || fail "a running image was deleted"
    kill "$product_pid" && wait "$product_pid" 2>/dev/null || true
    product_pid=""
    start_declined 90
    expect_absent "$product/.Vantra.exe.vzold"
    log "a leftover held by a running image went at the first start after it ended"
}
