# Run after the program is linked: it must not name the OpenSSL libraries, which it loads at the first TLS
# connection. An OpenSSL function missing from src/app/lazyopenssl.cpp links them again, quietly bringing
# their loading back into every command's start.
execute_process(COMMAND readelf -d ${PROGRAM} OUTPUT_VARIABLE dynamic COMMAND_ERROR_IS_FATAL ANY)
if(dynamic MATCHES "NEEDED[^\n]*lib(ssl|crypto)")
    execute_process(COMMAND nm -u ${PROGRAM} OUTPUT_VARIABLE undefined)
    string(REGEX MATCHALL "[A-Za-z0-9_]+@OPENSSL_[0-9.]+" functions "${undefined}")
    list(TRANSFORM functions REPLACE "@.*" "")
    list(JOIN functions " " functions)
    message(FATAL_ERROR "${PROGRAM} links OpenSSL; add these functions to src/app/lazyopenssl.cpp: ${functions}")
endif()
