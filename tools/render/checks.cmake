# Runs gorwick-render several times for one case and compares what it wrote.
# cmake -DRENDER=<gorwick-render> -DWORK=<dir> -DSOURCE=<tools/render> -DMODE=<case> -P checks.cmake

set(dir ${WORK}/${MODE})
file(REMOVE_RECURSE ${dir})
file(MAKE_DIRECTORY ${dir})
# A preset folder of the case's own, so the user's real presets never take part.
set(ENV{XDG_DATA_HOME} ${dir}/data)
set(user_root "${dir}/data/Tandry Labs/Poly-Gorwick/Presets")

# A short phrase keeps each run quick.
set(short --demo --tail 0 --rate 44100)

function(render)
  execute_process(COMMAND ${RENDER} ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "gorwick-render ${ARGN} failed (${rc}):\n${out}${err}")
  endif()
  set(last_output "${out}" PARENT_SCOPE)
endfunction()

function(expect_same a b)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${a} ${b} RESULT_VARIABLE differ)
  if(differ)
    message(FATAL_ERROR "${a} and ${b} differ")
  endif()
endfunction()

function(expect_different a b)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${a} ${b} RESULT_VARIABLE differ)
  if(NOT differ)
    message(FATAL_ERROR "${a} and ${b} are the same")
  endif()
endfunction()

# The case fails unless the renderer exits non-zero with one line on stderr matching `pattern`.
function(expect_failure pattern)
  execute_process(COMMAND ${RENDER} ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(rc EQUAL 0)
    message(FATAL_ERROR "gorwick-render ${ARGN} succeeded:\n${out}")
  endif()
  if(NOT err MATCHES "^gorwick-render: [^\n]*${pattern}[^\n]*\n$")
    message(FATAL_ERROR "gorwick-render ${ARGN}: expected one line matching \"${pattern}\", got:\n${err}")
  endif()
endfunction()

if(MODE STREQUAL "preset_differs")
  render(${short} --out ${dir}/default.wav)
  render(${short} --preset "Eerie Muffin" --out ${dir}/preset.wav)
  if(NOT last_output MATCHES "factory preset .+Eerie Muffin.+ \\(Bass\\)")
    message(FATAL_ERROR "the render does not name the preset:\n${last_output}")
  endif()
  expect_different(${dir}/default.wav ${dir}/preset.wav)

elseif(MODE STREQUAL "random_is_factory")
  # The factory bank is made of random sounds, so a bank seed plays the bank's preset.
  render(${short} --random M1PRX --out ${dir}/random.wav)
  render(${short} --preset "Fervid Doughnut" --out ${dir}/preset.wav)
  expect_same(${dir}/random.wav ${dir}/preset.wav)

elseif(MODE STREQUAL "state_round_trip")
  render(${short} --preset "Spicy Bottle" --set "Low Pass=2000" --save-state ${dir}/a.state --out ${dir}/saved.wav)
  render(${short} --load-state ${dir}/a.state --out ${dir}/loaded.wav)
  expect_same(${dir}/saved.wav ${dir}/loaded.wav)
  # Saved again by a fresh instance, the state comes back byte for byte.
  render(--load-state ${dir}/a.state --save-state ${dir}/b.state)
  expect_same(${dir}/a.state ${dir}/b.state)
  # A --set after a loaded state changes the sound.
  render(${short} --load-state ${dir}/a.state --set "Low Pass=300" --out ${dir}/changed.wav)
  expect_different(${dir}/saved.wav ${dir}/changed.wav)

elseif(MODE STREQUAL "user_preset")
  render(--list-presets)
  if(NOT last_output MATCHES "  Bass:\n    Eerie Muffin\n" OR NOT last_output MATCHES "\\(none\\)")
    message(FATAL_ERROR "unexpected list without user presets:\n${last_output}")
  endif()
  set(text "# warpline preset\nproduct = poly-gorwick\nversion = 0.1.3\nname = Dark\np2 = 0\np10 = 2.5\n")
  file(WRITE "${user_root}/Mine/Dark.preset" "${text}")
  file(WRITE "${user_root}/Top.preset" "${text}")
  render(--list-presets)
  if(NOT last_output MATCHES "\n  Top\n  Mine/Dark\n")
    message(FATAL_ERROR "the user presets are not listed:\n${last_output}")
  endif()
  # Saved states show what each sound set, without rendering it.
  render(--save-state ${dir}/default.state)
  render(--preset Mine/Dark --save-state ${dir}/user.state)
  expect_different(${dir}/default.state ${dir}/user.state)
  render(--preset Top --save-state ${dir}/top.state)
  expect_same(${dir}/user.state ${dir}/top.state)
  render(--preset-file "${user_root}/Mine/Dark.preset" --save-state ${dir}/file.state)
  expect_same(${dir}/user.state ${dir}/file.state)
  expect_failure("no user preset .+Mine/Missing" ${short} --preset Mine/Missing --out ${dir}/x.wav)

elseif(MODE STREQUAL "params_and_clipping")
  render(--list-params)
  if(NOT last_output MATCHES "\n  Low Pass +20 Hz to 20480 Hz, in Hz; default 20480 Hz\n" OR
     NOT last_output MATCHES "\n  Wave +one of Triangle, Square, Sawtooth, Chorus I, Chorus II; default Sawtooth\n")
    message(FATAL_ERROR "unexpected parameter list:\n${last_output}")
  endif()
  # Names and choices in any letter case, a value with or without its unit.
  render(--set "Low Pass=800" --set "wave=Square" --save-state ${dir}/plain.state)
  render(--set "LOW PASS= 800 hz " --set "Wave=SQUARE" --save-state ${dir}/cased.state)
  expect_same(${dir}/plain.state ${dir}/cased.state)
  # An over in a PCM file is reported, and the render still succeeds.
  execute_process(COMMAND ${RENDER} ${short} --set "Trim=12" --bits 16 --out ${dir}/loud.wav
                  RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT err MATCHES "warning: [0-9]+ samples passed full scale, by up to [0-9.]+ dB, and were clipped in the 16-bit file")
    message(FATAL_ERROR "no warning about the clipped render (${rc}):\n${err}")
  endif()
  render(${short} --bits 24 --out ${dir}/quiet.wav)
  if(last_output MATCHES "warning")
    message(FATAL_ERROR "a render below full scale warned:\n${last_output}")
  endif()
  # A new render replaces the old file whole.
  file(WRITE ${dir}/out.wav "old")
  render(${short} --bits 24 --out ${dir}/out.wav)
  expect_same(${dir}/quiet.wav ${dir}/out.wav)
  file(GLOB left ${dir}/.*)
  if(left)
    message(FATAL_ERROR "temporaries left behind: ${left}")
  endif()

elseif(MODE STREQUAL "interrupted")
  # Stopped half-way (Ctrl-C), a render leaves the older file as it was and nothing else. Blocks of one
  # frame keep the render going for seconds even where the engine rests in the silent tail.
  file(WRITE ${dir}/song.wav "old")
  execute_process(COMMAND timeout --preserve-status -s INT 1 ${RENDER} --demo --tail 60 --rate 192000 --block 1
                          --out ${dir}/song.wav
                  RESULT_VARIABLE rc ERROR_VARIABLE err)
  file(READ ${dir}/song.wav kept)
  file(GLOB left ${dir}/.*)
  if(NOT err MATCHES "interrupted; .*song.wav. was not written\n$" OR rc EQUAL 0 OR NOT kept STREQUAL "old" OR left)
    message(FATAL_ERROR "an interrupted render (${rc}) left ${left}; song.wav holds ${kept}:\n${err}")
  endif()

elseif(MODE STREQUAL "bad_inputs")
  set(out --out ${dir}/x.wav)
  expect_failure("no factory or user preset called .+No Such Sound" ${short} --preset "No Such Sound" ${out})
  expect_failure("isn't a seed" ${short} --random WBZ9 ${out})
  expect_failure("isn't a seed" ${short} --random "WBZ9!" ${out})
  expect_failure("cannot read preset file .*No such file" ${short} --preset-file ${dir}/missing.preset ${out})
  expect_failure("cannot read preset file .*directory" ${short} --preset-file ${dir} ${out})
  expect_failure("is not a preset: line 2: expected" ${short} --preset-file ${SOURCE}/CMakeLists.txt ${out})
  file(WRITE ${dir}/other.preset "# warpline preset\nproduct = Other Synth\nname = Foreign\np2 = 1\n")
  expect_failure("cannot play .*: it is a Other Synth preset, not Poly-Gorwick" ${short} --preset-file ${dir}/other.preset ${out})
  expect_failure("cannot read state file .*No such file" ${short} --load-state ${dir}/missing.state ${out})
  expect_failure("refused the state in .*CMakeLists.txt.: invalid state: not warpline state \\(bad magic\\)" ${short} --load-state ${SOURCE}/CMakeLists.txt ${out})
  expect_failure("at most one of" ${short} --preset "Eerie Muffin" --random WBZ9G ${out})
  expect_failure("cannot write state file" --random WBZ9G --save-state ${dir}/no/such/dir/a.state)
  # Look-alikes are not taken for code characters, and an empty value is not taken for no value.
  expect_failure("OOOOO.* isn't a seed.*did you mean 00000" ${short} --random OOOOO ${out})
  # (An unquoted list drops empty items, so the empty value is written out.)
  foreach(option --preset --preset-file --random --load-state --save-state --midi --out)
    execute_process(COMMAND ${RENDER} ${option} "" --demo --out ${dir}/x.wav RESULT_VARIABLE rc ERROR_VARIABLE err)
    if(rc EQUAL 0 OR NOT err MATCHES "^gorwick-render: ${option} needs")
      message(FATAL_ERROR "an empty ${option} was taken (${rc}):\n${err}")
    endif()
  endforeach()
  # A value is a choice, or a number with nothing after it but the parameter's own unit.
  foreach(value "1.2k" "800abc" "1e3" "800 kHz")
    expect_failure("parameter \"Low Pass\" does not accept \"${value}\"" ${short} --set "Low Pass=${value}" ${out})
  endforeach()
  expect_failure("parameter \"Wave\" does not accept \"2x\": give one of Triangle, Square" ${short} --set "Wave=2x" ${out})
  expect_failure("no parameter named \"Cutoff\"" ${short} --set "Cutoff=800" ${out})
  if(EXISTS ${dir}/x.wav)
    message(FATAL_ERROR "a failed run left its output file behind")
  endif()

else()
  message(FATAL_ERROR "unknown MODE ${MODE}")
endif()
