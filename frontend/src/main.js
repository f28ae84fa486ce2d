document.getElementById("app").textContent = "Brisvane Radio";
