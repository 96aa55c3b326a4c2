# cmake --install: the application, the command-line runner and the tools that make inputs and
# resources, in <prefix>/bin, and the application's resources (the data manifest) in the folder
# "Resources" beside them, where the programs look for them (Sources/FineTuneData/ApplicationResources.hpp).
set(ORVELIN_INSTALLED_TOOLS orvelin-finetune-cli make-client-input make-resource-pack make-tiny-checkpoint
    make-template-runtime)
foreach(tool ${ORVELIN_INSTALLED_TOOLS})
  # A build without libtorch has only some of them.
  if(TARGET ${tool})
    install(TARGETS ${tool} RUNTIME DESTINATION bin)
  endif()
endforeach()
# The application is installed when this configuration builds it and it has been built.
if(TARGET orvelin-finetune)
  install(TARGETS orvelin-finetune RUNTIME DESTINATION bin OPTIONAL)
endif()
install(FILES "${PROJECT_SOURCE_DIR}/Resources/FineTuneData.json" DESTINATION bin/Resources)
