# Test programs and the helper libraries only tests link compile without
# optimisation (about half the compile time); the libraries they test keep the
# build's optimised flags.
function(wendrix_test_program target)
  target_compile_options(${target} PRIVATE -O0 -g1)
endfunction()
