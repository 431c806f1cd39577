/* A stand-in for the viewer bundle. */
console.log("viewer");
