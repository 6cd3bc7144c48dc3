// Stand-in for the participant client's bundle.
document.getElementById("app").textContent = "ZentaVio";
