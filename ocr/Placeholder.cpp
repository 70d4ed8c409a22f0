// placeholder until the pipeline is built
