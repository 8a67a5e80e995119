# Sourced by e2e_update.sh: its arguments scenario. Qt's own options on the command line
# (-reverse, -platform offscreen, -style fusion) change nothing: the updater started with them
# shows its question on the X display, not mirrored, with the same copy, and its window in the
# same place as one started without arguments. It uses the scene, the window driving and the
# checks that e2e_update.sh and e2e-common.sh define.

# A start answered No and closed: the box's copy checked, the picture of its icon and text and the
# window's geometry in files named after LABEL.
start_answer_no_and_close() {
    local label=$1 box main expected="$work/expected-confirmation.txt"
    shift
    start_updater "$@"
    box=$(wait_window "$CONFIRMATION" 20)
    windows_box_text 'Atualização' 'Deseja realmente atualizar o executável?' 'Yes   No   ' >"$expected"
    expect_clipboard_of_box "$box" "$expected"
    import -window "$box" -gravity North -crop 100%x50%+0+0 +repage "$work/box-$label.png" ||
        fail "no picture of the box"
    main=$(wait_window "$MAIN_WINDOW" 5)
    xdotool getwindowgeometry "$main" | grep -v '^Window' >"$work/geometry-$label.txt"
    press "$box" Escape # No
    xsession_wait_for 10 bash -c "! xdotool search --onlyvisible --name '$CONFIRMATION'" ||
        fail "the confirmation did not close on No"
    press "$main" alt+F4
    wait_updater_exit 10
    expect_exit_code_zero
}

arguments_ignored() {
    serve_settings_naming /pacote/Vantra.zip
    start_answer_no_and_close plain
    start_answer_no_and_close options -reverse -platform offscreen -style fusion
    local differ
    differ=$(compare -metric AE "$work/box-plain.png" "$work/box-options.png" null: 2>&1) || true
    [ "$differ" = 0 ] || fail "the box started with Qt's options differs from the plain one ($differ pixels)"
    cmp -s "$work/geometry-plain.txt" "$work/geometry-options.txt" ||
        fail "the window started with Qt's options lies elsewhere: $(cat "$work/geometry-options.txt")"
    expect_request_count /Vantra/DADOSCONEXAO.txt 0
}
