// Installs the engine's format conversion (KoResampler) as the join the provider
// manager puts between a source and a sink whose formats differ. Start-up calls it
// once; the active effect queue calls it too, so that every chain it builds can reach
// an encoder or an output of another format. Calling it again does no harm.
#pragma once

void RegisterFormatConversion();
