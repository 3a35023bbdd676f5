# Shared compile options: every target links netvia_options.
add_library(netvia_options INTERFACE)
target_compile_features(netvia_options INTERFACE cxx_std_20)
set_target_properties(netvia_options PROPERTIES INTERFACE_CXX_EXTENSIONS OFF)
target_compile_options(netvia_options INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion)
target_compile_definitions(netvia_options INTERFACE
    QT_NO_CAST_FROM_ASCII
    QT_NO_CAST_TO_ASCII
    QT_NO_CONTEXTLESS_CONNECT
    QT_NO_KEYWORDS
    QT_NO_URL_CAST_FROM_STRING)
if(NETVIA_SANITIZE)
    target_compile_options(netvia_options INTERFACE
        -fsanitize=${NETVIA_SANITIZE} -fno-sanitize-recover=all -fno-omit-frame-pointer -g)
    target_link_options(netvia_options INTERFACE -fsanitize=${NETVIA_SANITIZE})
endif()
if(NETVIA_FUZZING)
    # Coverage for libFuzzer in every library; the fuzz programs add -fsanitize=fuzzer themselves.
    target_compile_options(netvia_options INTERFACE
        -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
        -fno-omit-frame-pointer -g)
    target_link_options(netvia_options INTERFACE -fsanitize=address,undefined)
endif()
